// Encoding and decoding the older controllers' packets through their field tables, each as a
// ratio to a hand-written coder of the same layout in the same run; and what a rejected datagram
// costs PacketFromBytes next to a valid Ping.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/TimesReporter.h"
#include "devicelink/protocoloTarvex.h"

using namespace devicelink;
using foundation::enBigEndian;

namespace {

// Big-endian, most significant byte first. For example, Put16(p, 0x0128) stores 0x01 and then
// 0x28, and Put32 spreads a value the same way over four bytes.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Reverses Put16: the bytes 0x01 0x28 read back as 0x0128. p[0] is promoted to int before the
// shift, and the cast trims the result back to 16 bits.
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
// Each byte is widened to uint32_t before it is shifted. Otherwise p[0] << 24 would be done in
// signed int and could overflow when p[0] has its top bit set.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The hand-written baseline: the same fields at the same offsets, big-endian.
void HandHeader(uint8_t* p, const pkt_postCabecera& h) {
    // The header takes 16 bytes: four 16-bit fields at offsets 0, 2, 4 and 6, then two 32-bit
    // fields at 8 and 12.
    Put16(p, h.prot);
    Put16(p + 2, h.vProt);
    Put16(p + 4, h.orden);
    Put16(p + 6, h.cabeceraSize);
    Put32(p + 8, h.numPacket);
    Put32(p + 12, h.options);
}
// Reads 16 bytes without checking the length, so callers must supply them. BM_HandPingDecode
// checks for 16, and HandDecode checks for 120 before calling this.
void HandReadHeader(const uint8_t* p, pkt_postCabecera& h) {
    h.prot = Get16(p);
    h.vProt = Get16(p + 2);
    h.orden = Get16(p + 4);
    h.cabeceraSize = Get16(p + 6);
    h.numPacket = Get32(p + 8);
    h.options = Get32(p + 12);
}

// A Ping is the header alone, so the buffer is exactly the 16 bytes HandHeader fills.
TBytes HandEncode(const pkt_postCabecera& h) {
    TBytes out(16);
    HandHeader(out.data(), h);
    return out;
}

// The reply fields start at offset 16, just after the header. The six-byte MAC sits at 26, the
// 20-byte group at 44 and the 48-byte info at 64, and the two timestamps at 112 and 116 end
// exactly at byte 120.
TBytes HandEncode(const pkt_respuestaDiscover& r) {
    TBytes out(120);
    uint8_t* p = out.data();
    HandHeader(p, r);
    Put32(p + 16, r.dispIP);
    Put32(p + 20, r.SubnetMask);
    p[24] = r.primeraVez;
    p[25] = r.yaConectado;
    std::memcpy(p + 26, r.dispMAC.data(), 6);
    Put16(p + 32, r.vBootloader);
    p[34] = r.vHardware;
    p[35] = r.vDisp;
    Put16(p + 36, r.dispType);
    p[38] = r.numConfig;
    p[39] = r.memInv;
    Put32(p + 40, r.flagsPassword);
    std::memcpy(p + 44, r.grupo.data(), 20);
    std::memcpy(p + 64, r.info.data(), 48);
    Put32(p + 112, r.timeStampLW);
    Put32(p + 116, r.timeStampHW);
    return out;
}

// Input shorter than the 120-byte layout returns at once and leaves every field of r as it was.
void HandDecode(const TBytes& b, pkt_respuestaDiscover& r) {
    if (b.size() < 120) return;
    const uint8_t* p = b.data();
    HandReadHeader(p, r);
    r.dispIP = Get32(p + 16);
    r.SubnetMask = Get32(p + 20);
    r.primeraVez = p[24];
    r.yaConectado = p[25];
    std::memcpy(r.dispMAC.data(), p + 26, 6);
    r.vBootloader = Get16(p + 32);
    r.vHardware = p[34];
    r.vDisp = p[35];
    r.dispType = Get16(p + 36);
    r.numConfig = p[38];
    r.memInv = p[39];
    r.flagsPassword = Get32(p + 40);
    std::memcpy(r.grupo.data(), p + 44, 20);
    std::memcpy(r.info.data(), p + 64, 48);
    r.timeStampLW = Get32(p + 112);
    r.timeStampHW = Get32(p + 116);
}

// cabeceraSize 16 matches the header length HandEncode writes. options is left as the packet is
// constructed.
pkt_postCabecera Ping() {
    pkt_postCabecera p;
    p.prot = ProtocolMark;
    p.vProt = 9;
    p.orden = 6;
    p.cabeceraSize = 16;
    p.numPacket = 3;
    return p;
}

pkt_respuestaDiscover Reply() {
    pkt_respuestaDiscover r;
    r.prot = ProtocolMark;
    r.vProt = 9;
    r.orden = 3;
    r.cabeceraSize = 16;
    r.dispIP = 0xC0A80117;
    r.SubnetMask = 0xFFFFFF00;
    r.dispMAC = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    r.dispType = 0x0128;
    r.info[0] = 'P';
    return r;
}

// The hand coder returns a new vector on every iteration. The table coder below writes into one
// vector declared outside the loop.
void BM_HandPingEncode(benchmark::State& state) {
    auto ping = Ping();
    for (auto _ : state)
        benchmark::DoNotOptimize(HandEncode(ping));
}
BENCHMARK(BM_HandPingEncode);

void BM_PingEncode(benchmark::State& state) {
    auto ping = Ping();
    TBytes out;
    for (auto _ : state) {
        ping.SaveToStream(out, enBigEndian);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PingEncode);

void BM_HandPingDecode(benchmark::State& state) {
    // Both Ping decoders read bytes made by the hand coder, so they decode identical input.
    const TBytes bytes = HandEncode(Ping());
    pkt_postCabecera p;
    for (auto _ : state) {
        // This length check stands in for the one the table decoder makes, so the baseline also
        // pays for a bounds test.
        if (bytes.size() >= 16) HandReadHeader(bytes.data(), p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_HandPingDecode);

void BM_PingDecode(benchmark::State& state) {
    const TBytes bytes = HandEncode(Ping());
    pkt_postCabecera p;
    for (auto _ : state) {
        p.LoadFromStream(bytes, enBigEndian);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_PingDecode);

void BM_HandReplyDiscoverEncode(benchmark::State& state) {
    auto reply = Reply();
    for (auto _ : state)
        benchmark::DoNotOptimize(HandEncode(reply));
}
BENCHMARK(BM_HandReplyDiscoverEncode);

void BM_ReplyDiscoverEncode(benchmark::State& state) {
    auto reply = Reply();
    TBytes out;
    for (auto _ : state) {
        reply.SaveToStream(out, enBigEndian);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ReplyDiscoverEncode);

void BM_HandReplyDiscoverDecode(benchmark::State& state) {
    const TBytes bytes = HandEncode(Reply());
    pkt_respuestaDiscover r;
    for (auto _ : state) {
        HandDecode(bytes, r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HandReplyDiscoverDecode);

void BM_ReplyDiscoverDecode(benchmark::State& state) {
    const TBytes bytes = HandEncode(Reply());
    pkt_respuestaDiscover r;
    for (auto _ : state) {
        r.LoadFromStream(bytes, enBigEndian);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReplyDiscoverDecode);

// The input bytes are built once by the caller, so only PacketFromBytes is inside the timed loop.
void FromBytes(benchmark::State& state, const TBytes& bytes) {
    for (auto _ : state)
        benchmark::DoNotOptimize(PacketFromBytes(bytes));
}
void BM_FromBytesValidPing(benchmark::State& state) {
    FromBytes(state, HandEncode(Ping()));
}
BENCHMARK(BM_FromBytesValidPing);
// Zeroing byte 0 spoils the protocol mark, which HandHeader writes there from prot. The length
// stays a valid Ping's 16 bytes.
void BM_FromBytesWrongMark(benchmark::State& state) {
    TBytes bytes = HandEncode(Ping());
    bytes[0] = 0;
    FromBytes(state, bytes);
}
BENCHMARK(BM_FromBytesWrongMark);
// Dropping the last byte leaves 119 bytes, one fewer than the 120 that the discover-reply layout
// fills.
void BM_FromBytesTooShort(benchmark::State& state) {
    TBytes bytes = HandEncode(Reply());
    bytes.pop_back();
    FromBytes(state, bytes);
}
BENCHMARK(BM_FromBytesTooShort);

// Prints the usual table, then each coder against its hand-written twin and each rejection
// against a valid Ping.
class TRatioReporter : public bench::TTimesReporter {
public:
    // The reporter is built on CPU time, matching the "CPU time" heading printed in Finalize.
    TRatioReporter() : TTimesReporter(TClock::CPU) {}
    void Finalize() override {
        TTimesReporter::Finalize();
        std::printf("\nCPU time, field tables against hand-written code (target at most x5):\n");
        // The baselines are found by name: "BM_" and "BM_Hand" plus the same suffix. Renaming
        // either benchmark of a pair breaks its lookup.
        for (const char* what : {"PingEncode", "PingDecode", "ReplyDiscoverEncode", "ReplyDiscoverDecode"})
            Ratio(what, std::string("BM_") + what, std::string("BM_Hand") + what);
        std::printf("rejections against a valid Ping (target at most x1):\n");
        Ratio("wrong mark", "BM_FromBytesWrongMark", "BM_FromBytesValidPing");
        Ratio("too short", "BM_FromBytesTooShort", "BM_FromBytesValidPing");
    }

private:
    // a is divided by b, so a result over 1 means slower than the baseline. A zero baseline prints
    // x0.00 rather than dividing by zero.
    void Ratio(const char* what, const std::string& ours, const std::string& base) {
        double a = Ns[ours], b = Ns[base];
        std::printf("  %-22s %8.2f ns against %8.2f ns  x%.2f\n", what, a, b, b > 0 ? a / b : 0.0);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
