// A plain blocking UDP socket for the far side of transport tests, and a free port to listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/Streams.h"

namespace testsupport {

// Holds the sender's dotted IPv4 address, its port in host byte order, and the payload.
struct TRawDatagram {
    std::string FromAddress;
    uint16_t FromPort = 0;
    foundation::TBytes Data;
};

// Owns one IPv4 UDP socket, which the destructor closes. Copying is deleted so that only one
// object ever closes the descriptor.
class TRawPeer {
public:
    // Port 0 lets the kernel choose a port, which `getsockname` then reads back into FPort.
    explicit TRawPeer(const std::string& Address, uint16_t Port = 0) {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = Addr(Address, Port);
        // A failure to create or to bind the socket throws, so a constructed peer always holds a
        // bound socket.
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
            throw std::runtime_error("cannot bind " + Address);
        socklen_t len = sizeof sa;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
        FPort = ntohs(sa.sin_port);
    }
    ~TRawPeer() { ::close(FFd); }
    TRawPeer(const TRawPeer&) = delete;
    TRawPeer& operator=(const TRawPeer&) = delete;

    uint16_t Port() const { return FPort; }

    void Send(uint16_t Port, const foundation::TBytes& Data, const std::string& To = "127.0.0.1") {
        sockaddr_in sa = Addr(To, Port);
        ::sendto(FFd, Data.data(), Data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }

    // The next datagram, or none within LimitMs.
    std::optional<TRawDatagram> Receive(int LimitMs = 3000) {
        // Converts the milliseconds into a timeout. For example, 3000 gives {3, 0} and 1500 gives
        // {1, 500000}.
        timeval tv{LimitMs / 1000, (LimitMs % 1000) * 1000};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // 65536 bytes holds any UDP payload whole.
        uint8_t buf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A timeout or a receive error both give no datagram.
        if (n < 0) return std::nullopt;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return TRawDatagram{text, ntohs(from.sin_port), foundation::TBytes(buf, buf + n)};
    }

private:
    static sockaddr_in Addr(const std::string& Address, uint16_t Port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(Port);
        ::inet_pton(AF_INET, Address.c_str(), &sa.sin_addr);
        return sa;
    }
    int FFd = -1;
    uint16_t FPort = 0;
};

// A port nobody holds right now (tests run in parallel: never a fixed one).
inline uint16_t FreeUdpPort() {
    // Binding port 0 on all interfaces lets the kernel pick an unused port, and the probe's socket
    // closes when it goes out of scope on return.
    TRawPeer probe("0.0.0.0");
    return probe.Port();
}

} // namespace testsupport
