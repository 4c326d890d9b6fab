// The legacy link client on a UDP socket of its own, to one peer on loopback (pxsim's legacy
// link), for the end-to-end tests and benchmarks. A reader thread hands what arrives to the client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "devicelink/QVClient.h"

namespace testsupport {

using devicelink::TBytes;

// A link on a UDP socket of its own, to one peer on loopback.
class TLegacySocketClient : public devicelink::TQVClient {
public:
    explicit TLegacySocketClient(uint16_t APeerPort) {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        FPeer = sa;
        FPeer.sin_port = htons(APeerPort);
        FReader = std::thread([this] {
            while (!FStop) {
                pollfd p{FFd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                uint8_t buf[2048];
                const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
                if (n > 0) RecibeDatos(TBytes(buf, buf + n));
            }
        });
    }
    ~TLegacySocketClient() override {
        StopWorkers();
        FStop = true;
        FReader.join();
        ::close(FFd);
    }
    void TransmitBytes(const TBytes& ABytes) override {
        ::sendto(FFd, ABytes.data(), ABytes.size(), 0, reinterpret_cast<const sockaddr*>(&FPeer),
                 sizeof FPeer);
    }
    bool CanReachDevice() override { return true; }

private:
    int FFd = -1;
    sockaddr_in FPeer{};
    std::atomic<bool> FStop{false};
    std::thread FReader;
};

} // namespace testsupport
