// The built-in multicast DNS querier: asks for PTR records of the searched service types on every
// local IPv4 address, turns each SRV record of the answers into a service, and reports services
// that stopped answering as removed.
#pragma once

#include <list>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devices/DNSSD.Packet.h"
#include "devices/DNSSD.Services.h"
#include "platform/Loop.h"
#include "platform/Udp.h"

namespace devices {

// The services a response announces, one per SRV record in order. A message that carries
// questions announces nothing, nor does an SRV record with TTL 0 (a goodbye) or one whose name
// does not begin with its host's first label.
std::vector<std::unique_ptr<TDNSService>> BuildServices(const TDNS_Packet& APacket);

class TDNSSDClientMulticast {
public:
    static constexpr const char* MDNSGroup = "224.0.0.251";
    static constexpr uint16_t MDNSPort = 5353;
    static constexpr int SweepMs = 3000;
    static constexpr int64_t TimeOutMs = 15000;
    static constexpr size_t MaxAddresses = 4096;

    TDNSSDClientMulticast(TDNSSDClient& AClient, bool UseMCastResponses);
    ~TDNSSDClientMulticast();
    TDNSSDClientMulticast(const TDNSSDClientMulticast&) = delete;
    TDNSSDClientMulticast& operator=(const TDNSSDClientMulticast&) = delete;

    // Sends the query through every multicast sender; a failed send spares the other addresses.
    void FindService(const std::string& AService, const std::string& ADomain);
    // One datagram from any of the sockets.
    void Receive(const platform::TUdpDatagram& ADatagram);
    const std::vector<std::string>& LocalAddresses() const { return FLocalAddresses; }
    // False when no socket could join the group (no IPv4 address, port 5353 unusable): nothing
    // will be discovered.
    bool Listening() const { return !FReceivers.empty(); }

private:
    void Tick();
    // Whether an answer from AAddress can be a responder's: never the machine itself (loopback,
    // its own addresses), and only a host on a local subnet (or link-local) when the adapters
    // could be listed.
    bool FromTheLink(const std::string& AAddress) const;
    void RememberAddresses(const TDNS_Packet& APacket);
    std::string KnownAddress(const std::string& AHost) const;

    TDNSSDClient& FClient;
    bool FDestroying = false;
    bool FUseMCastResponses;
    std::vector<std::string> FLocalAddresses;
    std::vector<std::pair<uint32_t, uint32_t>> FSubnets; // address, mask; empty: unknown
    std::vector<std::unique_ptr<platform::IUdpSocket>> FReceivers;
    std::vector<std::unique_ptr<platform::IUdpSocket>> FSenders;
    std::unique_ptr<platform::IUdpSocket> FUnicast;
    struct TKnownAddress {
        std::string Address;
        int64_t Until;
        std::list<std::string>::iterator Age;
    };
    // By host; at most MaxAddresses, the one heard of longest ago going first to make room.
    std::unordered_map<std::string, TKnownAddress> FAddresses;
    std::list<std::string> FAddressAge; // the hosts, the longest ago first
    platform::TTimer FTimeOutTimer{SweepMs};
    std::mt19937 FRandom{std::random_device{}()};
};

} // namespace devices
