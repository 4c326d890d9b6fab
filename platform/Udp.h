// The UDP socket seam: bind, send unicast, broadcast or multicast, join multicast groups, and
// receive datagrams on the main thread; also the machine's own IPv4 addresses and name resolution.
// The programs use the POSIX backend, tests may use a fake.
#pragma once

#include "foundation/EntryPoint.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

struct TUdpDatagram {
    std::string FromAddress; // dotted IPv4
    uint16_t FromPort = 0;
    std::vector<uint8_t> Data;
};

// Every failing call raises foundation::EOSError naming the call; an address that is not a
// dotted IPv4 text raises foundation::Exception.
class IUdpSocket {
public:
    virtual ~IUdpSocket() = default;

    // Opens the socket on Address ("0.0.0.0": every local address) and Port (0: the system
    // chooses). From then on each datagram that arrives goes to OnReceive on the main thread.
    virtual void Bind(const std::string& Address, uint16_t Port) = 0;
    // Closes the socket; no OnReceive call happens after Close returns, not even for datagrams
    // already handed to the main thread. Closing a closed socket does nothing.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual uint16_t LocalPort() const = 0; // the bound port, 0 while closed
    // Allows sending to broadcast addresses; kept across Close and Bind.
    virtual void SetBroadcast(bool Value) = 0;
    // One datagram; the socket must be open.
    virtual void SendTo(const std::string& Address, uint16_t Port, const uint8_t* Data, size_t Size) = 0;

    // The sharing and multicast operations below raise std::logic_error in a socket class that
    // does not offer them (a wrapper made for unicast only); both backends offer all of them.
    // Lets several sockets bind the same port (SO_REUSEADDR); applies at the next Bind.
    virtual void SetReuseAddress(bool) { Unsupported("SetReuseAddress"); }
    // Multicast sending: the interface that holds LocalAddress sends (binding alone does not pick
    // it; "" leaves the choice to the system), the time-to-live, and whether the machine's own
    // members of the group hear it. Kept across Close and Bind, applied at once when open; until
    // set, the system's defaults hold (one hop, loopback on).
    virtual void SetMulticastInterface(const std::string& /*LocalAddress*/) {
        Unsupported("SetMulticastInterface");
    }
    virtual void SetMulticastTTL(int) { Unsupported("SetMulticastTTL"); }
    virtual void SetMulticastLoop(bool) { Unsupported("SetMulticastLoop"); }
    // Membership of Group on the interface that holds LocalAddress; the socket must be open and
    // its memberships end with Close. A socket hears only the groups it joined itself, never those
    // other sockets of the machine joined. To hear a group, bind to 0.0.0.0 or to the group: a
    // socket bound to a unicast address receives no multicast.
    virtual void JoinGroup(const std::string& /*Group*/, const std::string& /*LocalAddress*/) {
        Unsupported("JoinGroup");
    }
    virtual void LeaveGroup(const std::string& /*Group*/, const std::string& /*LocalAddress*/) {
        Unsupported("LeaveGroup");
    }

    std::function<void(const TUdpDatagram&)> OnReceive;

private:
    [[noreturn]] static void Unsupported(const char* What) {
        throw std::logic_error(std::string(What) + " is not offered by this socket");
    }
};

// Entry points, set by an installer (InstallPosixUdp in the programs, a fake in tests).
extern foundation::TEntryPoint<std::unique_ptr<IUdpSocket>()> NewUdpSocket;
extern foundation::TEntryPoint<std::vector<std::string>()> LocalIPv4Addresses; // the interfaces that are up
// A host name or dotted text to the dotted IPv4 address; raises foundation::Exception when it does
// not resolve.
extern foundation::TEntryPoint<std::string(const std::string& Host)> ResolveIPv4;

} // namespace platform
