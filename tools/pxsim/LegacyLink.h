// The older controllers' binary link, played from the protocol's tables with pxsim's own byte
// helpers: one controller on a UDP address (port 1000 by default). It numbers, acknowledges and
// repeats as the programs expect, keeps preset and plain memories, and reassembles a firmware
// transfer into a file. Faults on demand: incoming packets or its acknowledgements dropped, its
// packets duplicated, silence after a number of packets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace pxsim {

using TLegacyBytes = std::vector<uint8_t>;

struct TLegacyOptions {
    std::string Address = "127.0.0.1";
    uint16_t Port = 1000;
    double DropInPct = 0;     // of the packets that arrive
    double DropAckPct = 0;    // of its acknowledgements
    double DuplicatePct = 0;  // of its own packets, sent twice
    int64_t SilentAfter = -1; // after this many arrivals nothing more is taken or answered
    uint64_t Seed = 1;
    std::string FirmwareOut; // the reassembled transfer, one "ADDRESS: BYTES" line per address
    uint32_t Password = 0;
    uint32_t PassFlags = 0;
    FILE* Log = nullptr; // what arrives, one line each
};

// The link without its socket: datagrams in, datagrams out, on a clock in milliseconds.
class TLegacyCore {
public:
    static constexpr double RepeatMs = 1000;

    explicit TLegacyCore(TLegacyOptions o) : FOptions(std::move(o)), FRandom(FOptions.Seed) {}

    // One datagram from the host; what to send back.
    std::vector<TLegacyBytes> Receive(const TLegacyBytes& In, double Now);
    // Its own packets that wait for acknowledgement and are due again.
    std::vector<TLegacyBytes> Repeat(double Now);
    double NextDeadline() const;

    bool Connected() const { return FConnected; }
    double TimeStamp() const { return FTimeStamp; }
    const std::map<int32_t, TLegacyBytes>& Presets() const { return FPresets; }
    const std::map<uint32_t, TLegacyBytes>& Firmware() const { return FFirmware; }

private:
    struct TOwn {
        TLegacyBytes Bytes;
        uint32_t Number;
        double SentAt;
    };
    void Restart();
    void Handle(uint16_t Orden, const TLegacyBytes& In, std::vector<TLegacyBytes>& Out, double Now);
    void Queue(uint16_t Orden, const TLegacyBytes& Fields, std::vector<TLegacyBytes>& Out, double Now);
    bool Chance(double Pct);
    void SaveFirmware() const;
    void Print(const std::string& Line) const;

    TLegacyOptions FOptions;
    std::mt19937_64 FRandom;
    bool FConnected = false;
    uint32_t FExpectIn = 0, FNextOut = 0;
    std::deque<TOwn> FOwn;
    int64_t FArrivals = 0;
    double FTimeStamp = 0;
    std::map<int32_t, TLegacyBytes> FPresets, FMemories;
    std::map<uint32_t, TLegacyBytes> FFirmware;
    uint32_t FFirmwareTotal = 0;
};

// The core on a socket.
class TLegacyLink {
public:
    TLegacyLink(TLegacyOptions o, std::function<double()> Clock);
    ~TLegacyLink();
    TLegacyLink(const TLegacyLink&) = delete;
    TLegacyLink& operator=(const TLegacyLink&) = delete;

    void Open(); // raises std::runtime_error when the address cannot be bound
    int Fd() const { return FFd; }
    uint16_t Port() const { return FPort; }
    void ReceiveAll();
    double NextDeadline() const { return FCore.NextDeadline(); }
    void Tick();

private:
    void Send(const std::vector<TLegacyBytes>& Out);
    TLegacyOptions FOptions;
    TLegacyCore FCore;
    std::function<double()> FClock;
    int FFd = -1;
    uint16_t FPort = 0;
    uint32_t FPeerAddr = 0;
    uint16_t FPeerPort = 0;
};

} // namespace pxsim
