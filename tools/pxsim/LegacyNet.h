// The older controllers' discovery around their links: the wildcard socket that takes the
// broadcasts for every controller on a port, and a probe that sends a Discover as the programs do
// and prints every reply, so that the controllers can be checked without the programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/pxsim/LegacyLink.h"

namespace pxsim {

// 0.0.0.0:Port with SO_REUSEADDR beside the controllers' own sockets. Linux hands a unicast
// datagram to the socket bound to its destination address and a broadcast (to 255.255.255.255 or a
// subnet's broadcast address) only to the wildcard one, with the interface it came in on
// (IP_PKTINFO). A Discover broadcast goes to each controller on that interface, which answers from
// its own socket.
class TLegacyBroadcast {
public:
    TLegacyBroadcast(uint16_t Port, std::vector<TLegacyLink*> Links);
    ~TLegacyBroadcast();
    TLegacyBroadcast(const TLegacyBroadcast&) = delete;
    TLegacyBroadcast& operator=(const TLegacyBroadcast&) = delete;

    void Open(); // raises std::runtime_error when the port cannot be bound
    int Fd() const { return FFd; }
    void ReceiveAll();

private:
    uint16_t FPort;
    std::vector<TLegacyLink*> FLinks;
    int FFd = -1;
};

struct TProbeOptions {
    std::string From;      // the local address it sends from
    uint16_t FromPort = 0; // 0: one the system chooses
    std::string To = "255.255.255.255";
    uint16_t ToPort = 1000;
    std::vector<bool> Orders{true}; // big-endian (true) or little-endian, one Discover each in turn
};

// Sends its Discovers once opened and prints each reply as one line: "legacy reply FROM:PORT" then
// tab-separated key=value pairs (order be|le, ip, mask, mac, type, vprot, vboot, vhw, vdisp,
// meminv, first, busy, numconfig, flags, group, name, bytes = the datagram in hexadecimal).
class TLegacyProbe {
public:
    TLegacyProbe(TProbeOptions o, std::FILE* Out);
    ~TLegacyProbe();
    TLegacyProbe(const TLegacyProbe&) = delete;
    TLegacyProbe& operator=(const TLegacyProbe&) = delete;

    void Open(); // binds and sends; raises std::runtime_error when it cannot
    int Fd() const { return FFd; }
    void ReceiveAll();
    static std::string Describe(const TDiscoverReply& R, const TLegacyBytes& Bytes);

private:
    TProbeOptions FOptions;
    std::FILE* FOut;
    int FFd = -1;
};

} // namespace pxsim
