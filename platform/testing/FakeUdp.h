// A UDP network in memory for tests: sockets record what they send and the options they were
// given, tests hand them datagrams (unicast or to a multicast group, as the kernel would route
// them), and binds or sends can be made to fail as the operating system would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Udp.h"

namespace platform::testing {

class TFakeUdpSocket;

class TFakeUdpNetwork {
public:
    struct TSent {
        uint16_t FromPort;
        std::string ToAddress;
        uint16_t ToPort;
        std::vector<uint8_t> Data;
        std::string FromAddress{}; // the address the sender is bound to
    };

    TFakeUdpNetwork();  // installs itself as NewUdpSocket, LocalIPv4Addresses and ResolveIPv4
    ~TFakeUdpNetwork(); // removes itself

    std::vector<TSent> Sent;
    std::set<uint16_t> PortsInUse; // binding one of these fails with EADDRINUSE
    bool FailSends = false;        // every send fails with ENETUNREACH
    // Called with every datagram sent, after it was recorded: a test plays the peer here.
    std::function<void(const TSent&)> OnSend;
    std::vector<std::string> Addresses{"127.0.0.1"};
    std::map<std::string, std::string> Hosts; // names ResolveIPv4 knows; dotted text resolves to itself

    std::vector<TSent> Take() { return std::exchange(Sent, {}); }
    // The open sockets bound to Port.
    std::vector<TFakeUdpSocket*> BoundTo(uint16_t Port) const;
    // Hands Data to every open socket bound to Port, as its listener would on the main thread.
    // Returns the number of sockets it reached.
    int Deliver(uint16_t Port, const std::vector<uint8_t>& Data, const std::string& From = "10.0.0.9");
    // A datagram to ToAddress:Port from From:FromPort, routed as Linux does. To a multicast group:
    // every open socket on Port bound to 0.0.0.0 or to the group that joined the group (on the
    // interface of Via, when given). Unicast: the sockets bound to ToAddress on Port, or when there
    // are none those bound to 0.0.0.0. Returns the number of sockets it reached.
    int DeliverTo(const std::string& ToAddress, uint16_t Port, const std::vector<uint8_t>& Data,
                  const std::string& From, uint16_t FromPort = 6454, const std::string& Via = "");
    int BindCount = 0; // successful binds so far

private:
    friend class TFakeUdpSocket;
    std::vector<TFakeUdpSocket*> FSockets;
    uint64_t FNextId = 0;
};

class TFakeUdpSocket : public IUdpSocket {
public:
    explicit TFakeUdpSocket(TFakeUdpNetwork& Net);
    ~TFakeUdpSocket() override;
    // Binding a port another open socket holds on the same or the wildcard address fails with
    // EADDRINUSE unless both allowed reuse.
    void Bind(const std::string& Address, uint16_t Port) override;
    void Close() override;
    bool IsOpen() const override { return FOpen; }
    uint16_t LocalPort() const override { return FOpen ? FPort : 0; }
    void SetBroadcast(bool Value) override { FBroadcast = Value; }
    // A send to a group with loopback on reaches the machine's own members too, posted to the loop.
    void SendTo(const std::string& Address, uint16_t Port, const uint8_t* Data, size_t Size) override;
    void SetReuseAddress(bool Value) override { FReuse = Value; }
    void SetMulticastInterface(const std::string& LocalAddress) override { FMulticastIf = LocalAddress; }
    void SetMulticastTTL(int Value) override { FTTL = Value; }
    void SetMulticastLoop(bool Value) override { FLoop = Value; }
    void JoinGroup(const std::string& Group, const std::string& LocalAddress) override;
    void LeaveGroup(const std::string& Group, const std::string& LocalAddress) override;

    bool Broadcast() const { return FBroadcast; }
    const std::string& BoundAddress() const { return FAddress; }
    bool ReuseAddress() const { return FReuse; }
    const std::string& MulticastInterface() const { return FMulticastIf; }
    int MulticastTTL() const { return FTTL; } // -1 until set
    bool MulticastLoop() const { return FLoop; }
    // (group, local address) pairs joined since the socket opened.
    const std::set<std::pair<std::string, std::string>>& Groups() const { return FGroups; }
    bool Joined(const std::string& Group, const std::string& Via = "") const;

private:
    friend class TFakeUdpNetwork;
    TFakeUdpNetwork& FNet;
    uint64_t FId;
    bool FOpen = false;
    bool FBroadcast = false;
    bool FReuse = false;
    bool FLoop = true;
    int FTTL = -1;
    uint16_t FPort = 0;
    std::string FAddress, FMulticastIf;
    std::set<std::pair<std::string, std::string>> FGroups;
};

} // namespace platform::testing
