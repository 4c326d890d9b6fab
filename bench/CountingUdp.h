// A UDP seam for the output benchmarks: the POSIX sockets, with every datagram that a socket hands
// to the kernel counted, and its destination and the loop's time kept, so that a benchmark can say
// how many packets an output sent and how far apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Loop.h"
#include "platform/Udp.h"
#include "platform/posix/PosixUdp.h"

namespace bench {

struct TSent {
    int64_t At; // platform::Now()
    std::string To;
};

// What the sockets handed to the kernel since the last Clear (sends that raised are not in it).
struct TSentLog {
    uint64_t Packets = 0;
    bool Keep = false; // Sent grows only while set: the timed loops only count
    std::vector<TSent> Sent;
    void Clear() {
        Packets = 0;
        Sent.clear();
    }
};

inline TSentLog& SentLog() {
    static TSentLog log;
    return log;
}

class TCountingSocket : public platform::IUdpSocket {
public:
    explicit TCountingSocket(std::unique_ptr<platform::IUdpSocket> ASocket) : FSocket(std::move(ASocket)) {
        FSocket->OnReceive = [this](const platform::TUdpDatagram& d) {
            if (OnReceive) OnReceive(d);
        };
    }
    void Bind(const std::string& Address, uint16_t Port) override { FSocket->Bind(Address, Port); }
    void Close() override { FSocket->Close(); }
    bool IsOpen() const override { return FSocket->IsOpen(); }
    uint16_t LocalPort() const override { return FSocket->LocalPort(); }
    void SetBroadcast(bool Value) override { FSocket->SetBroadcast(Value); }
    void SendTo(const std::string& Address, uint16_t Port, const uint8_t* Data, size_t Size) override {
        FSocket->SendTo(Address, Port, Data, Size);
        auto& log = SentLog();
        ++log.Packets;
        if (log.Keep) log.Sent.push_back({platform::Now(), Address});
    }
    void SetReuseAddress(bool Value) override { FSocket->SetReuseAddress(Value); }
    void SetMulticastInterface(const std::string& LocalAddress) override {
        FSocket->SetMulticastInterface(LocalAddress);
    }
    void SetMulticastTTL(int Value) override { FSocket->SetMulticastTTL(Value); }
    void SetMulticastLoop(bool Value) override { FSocket->SetMulticastLoop(Value); }
    void JoinGroup(const std::string& Group, const std::string& LocalAddress) override {
        FSocket->JoinGroup(Group, LocalAddress);
    }
    void LeaveGroup(const std::string& Group, const std::string& LocalAddress) override {
        FSocket->LeaveGroup(Group, LocalAddress);
    }

private:
    std::unique_ptr<platform::IUdpSocket> FSocket;
};

// Installs the POSIX sockets, counted.
inline void InstallCountingUdp() {
    platform::posix::InstallPosixUdp();
    static std::unique_ptr<platform::IUdpSocket> (*posix)() = nullptr;
    posix = platform::NewUdpSocket.Installed();
    platform::NewUdpSocket = []() -> std::unique_ptr<platform::IUdpSocket> {
        return std::make_unique<TCountingSocket>(posix());
    };
}

} // namespace bench
