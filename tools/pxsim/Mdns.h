// pxsim announces itself as a controller does: a multicast DNS responder (RFC 6762) for one
// "_osc._udp" service instance (RFC 6763) named after its host, NAME on NAME.local. It answers
// questions for the service type (PTR, with SRV, TXT and A as additionals) and for the instance's
// SRV, TXT, A and ANY; announces at start and after a change, and says goodbye when it ends. It
// can fall silent and resume, as a controller that loses its network does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/pxsim/Message.h"

namespace pxsim {

struct TMdnsOptions {
    std::string Name;     // instance and host label
    uint32_t Address = 0; // IPv4, host byte order: the A record, and the interface it speaks on
    uint16_t Port = 0;    // of the SRV record: where the controller takes OSC
    TTxt Txt;
};

class TMdnsResponder {
public:
    static constexpr uint16_t MdnsPort = 5353;

    TMdnsResponder(TMdnsOptions o, std::function<double()> clock);
    ~TMdnsResponder(); // says goodbye when open and not silent
    TMdnsResponder(const TMdnsResponder&) = delete;
    TMdnsResponder& operator=(const TMdnsResponder&) = delete;

    // Opens the receiving socket (the group, joined on the address) and the sending one (from
    // the address, port 5353), then announces. Raises std::runtime_error when it cannot.
    void Open();
    int Fd() const { return FRecvFd; }
    int SendFd() const { return FSendFd; }
    void ReceiveAll();

    // One datagram from Source (host byte order); returns the answer to send, empty for none, and
    // whether it goes by unicast to the source (a legacy resolver not on port 5353).
    std::vector<uint8_t> Answer(const uint8_t* Data, size_t Size, uint16_t SourcePort) const;
    // The unsolicited response that announces every record, or with Ttl 0 withdraws them.
    std::vector<uint8_t> Announcement(uint32_t Ttl) const;

    void SetSilent(bool Value);
    bool Silent() const { return FSilent; }
    // Replaces (or appends) a TXT value and announces the change.
    void SetTxt(const std::string& Key, const std::string& Value);
    // Replaces every TXT value; announces when anything changed (and the responder is not silent).
    void SetTxt(const TTxt& Txt);
    const TTxt& Txt() const { return FOptions.Txt; }

    // The second announcement, one second after the first.
    double NextDeadline() const { return FAnnounceAt; }
    void Tick();

private:
    void Announce();
    void SendMulticast(const std::vector<uint8_t>& Bytes);

    TMdnsOptions FOptions;
    std::function<double()> FClock;
    int FRecvFd = -1;
    int FSendFd = -1;
    bool FSilent = false;
    double FAnnounceAt;
};

} // namespace pxsim
