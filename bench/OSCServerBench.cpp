// OSC transport costs, each against a baseline measured in the same run:
// - a datagram on loopback to the receiver's callback (p50/p99, dispatched from the socket's hand-over
//   on Qt's loop) against a bare seam socket's OnReceive;
// - one-message bundles through ReceiveBytes and Dispatch (10 expected methods) against decoding alone;
// - SendBundle of one method against a raw SendTo of its bytes;
// - SerialCODEC encoding and decoding against memcpy (MB/s).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "bench/Percentiles.h"
#include "bench/TimesReporter.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "osc/OSC.Utils.h"
#include "osc/SerialCODEC.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/osc/OSCPeer.h"

using namespace osc;
using Clock = std::chrono::steady_clock;

namespace {

// Makes a /dmx/ch/7 method with one float argument set to Value.
IPtr<IOSCMethod> Channel(float Value) {
    auto m = CreateOSCMethod();
    m->FromFootprint({"/dmx/ch/7", "f", "DMX Channel Value"});
    m->getParameters(0)->SetAsFloat(Value);
    return m;
}

// Every measurement below uses these same bytes, so each receiving side decodes identical input.
TBytes OneMessageBundle() {
    return OSCBundleBytes(1, {Channel(200.5f)->AsOSCBytes()});
}

using bench::Percentiles;

// Sends Samples datagrams one at a time and runs the loop until Arrived counts each; the
// milliseconds from the send to the arrival.
std::vector<double> Latencies(testsupport::TRawPeer& Peer, uint16_t Port, const TBytes& Data, int& Arrived,
                              Clock::time_point& At, int Samples) {
    std::vector<double> ms;
    for (int i = 0; i < Samples; ++i) {
        const int before = Arrived;
        const auto sent = Clock::now();
        Peer.Send(Port, Data);
        // Runs the loop with no deadline until the callback bumps Arrived.
        while (Arrived == before)
            platform::HandleMessage();
        // At is stamped inside the callback, so each sample spans the send, the socket's hand-over
        // on the loop and the dispatch to that callback.
        ms.push_back(std::chrono::duration<double, std::milli>(At - sent).count());
    }
    return ms;
}

// Both measurements share the peer, the bytes and the arrived/at pair. Each block scopes its own
// receiver, which goes away before the next one starts.
void LatencyReport(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    const int samples = 300;
    testsupport::TRawPeer peer("127.0.0.1");
    const TBytes data = OneMessageBundle();
    int arrived = 0;
    Clock::time_point at;

    std::vector<double> bare, transport;
    {
        auto socket = platform::NewUdpSocket();
        // Port 0 picks a free port, which is read back through LocalPort for the peer to send to.
        socket->Bind("127.0.0.1", 0);
        socket->OnReceive = [&](const platform::TUdpDatagram&) {
            at = Clock::now();
            ++arrived;
        };
        bare = Latencies(peer, socket->LocalPort(), data, arrived, at, samples);
    }
    {
        // The transport binds a port chosen beforehand; the peer sends to it, and the peer's own
        // port is given as the remote end.
        const uint16_t port = testsupport::FreeUdpPort();
        auto t = foundation::Supports<IOSCServer_UDP>(CreateOSCServer_UDP(nullptr));
        t->SetUDP(port, peer.Port(), "127.0.0.1");
        auto r = CreateOSCMethodReceiverDefault();
        r->AddOSCMethod(TOSCMethodFootprint{"/dmx/ch/7", "f"}, [&](IOSCServer*, IOSCMethod*) {
            at = Clock::now();
            ++arrived;
        });
        t->AddReceiver(r.get());
        transport = Latencies(peer, port, data, arrived, at, samples);
        t->RemoveReceiver(r.get());
    }
    // Percentiles sorts copies. With 300 samples, P50 is index 150 and P99 is index 297.
    const auto b = Percentiles(bare), o = Percentiles(transport);
    std::printf("datagram to callback, %d samples on loopback (Qt loop):\n", samples);
    std::printf("  bare seam socket OnReceive   p50 %6.3f ms  p99 %6.3f ms\n", b.P50, b.P99);
    std::printf(
        "  UDP transport receiver       p50 %6.3f ms  p99 %6.3f ms  (p99 - baseline %+.3f ms, budget +6)\n\n",
        o.P50, o.P99, o.P99 - b.P99);
}

// This is the baseline: decoding with a counting callback, with no receiver and no address
// matching.
void BM_DecodeOnly(benchmark::State& state) {
    const TBytes data = OneMessageBundle();
    int n = 0;
    for (auto _ : state)
        OSCDecodePacket(data.data(), data.size(), [&](IOSCMethod*) { ++n; });
    // Keeping n observable stops the decode loop from being optimised away.
    benchmark::DoNotOptimize(n);
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceiveAndDispatch(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    auto t = CreateOSCServer(nullptr);
    auto r = CreateOSCMethodReceiverDefault();
    int n = 0;
    // i runs from 0 to 9: nine /show/N addresses never match, and the wildcard at i = 9 matches
    // /dmx/ch/7.
    for (int i = 0; i < 10; ++i) // the channel method among others a device expects
        r->AddOSCMethod(TOSCMethodFootprint{i == 9 ? "/dmx/ch/*" : "/show/" + std::to_string(i), "f"},
                        [&](IOSCServer*, IOSCMethod*) { ++n; });
    t->AddReceiver(r.get());
    const TBytes data = OneMessageBundle();
    for (auto _ : state)
        t->ReceiveBytes(data);
    // Each iteration must reach the callback exactly once; any other count marks the run as an
    // error.
    if (n != int(state.iterations())) state.SkipWithError("the method did not reach its callback");
    t->RemoveReceiver(r.get());
    state.SetItemsProcessed(state.iterations());
}

// This is the baseline for BM_SendBundle: the same bundle bytes sent raw to a sink.
void BM_RawSendTo(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    testsupport::TRawPeer sink("127.0.0.1");
    auto socket = platform::NewUdpSocket();
    socket->Bind("0.0.0.0", 0);
    const TBytes data = OneMessageBundle();
    for (auto _ : state)
        socket->SendTo("127.0.0.1", sink.Port(), data.data(), data.size());
    socket->Close();
    state.SetItemsProcessed(state.iterations());
}

void BM_SendBundle(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    testsupport::TRawPeer sink("127.0.0.1");
    auto t = foundation::Supports<IOSCServer_UDP>(CreateOSCServer_UDP(nullptr));
    t->SetFPort(sink.Port());
    t->SetUDP(testsupport::FreeUdpPort(), sink.Port(), "127.0.0.1");
    const auto m = Channel(200.5f);
    // The first failed send ends the run and marks it as an error.
    for (auto _ : state)
        if (!t->SendBundle({m}, 1)) return state.SkipWithError("send failed");
    state.SetItemsProcessed(state.iterations());
}

// Each byte is i*7 mod 256. Because 7 is odd, every byte value appears once in each run of 256
// bytes.
TBytes Payload() {
    TBytes p(4096);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i * 7); // about one byte in 128 needs stuffing
    return p;
}

void BM_Memcpy(benchmark::State& state) {
    const TBytes p = Payload();
    TBytes out(p.size());
    for (auto _ : state) {
        std::memcpy(out.data(), p.data(), p.size());
        // ClobberMemory makes each iteration's copy count as observed, so it cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * p.size()));
}

void BM_SerialEncode(benchmark::State& state) {
    const TBytes p = Payload();
    for (auto _ : state)
        benchmark::DoNotOptimize(SerialEncode(p));
    // Bytes are counted as payload size, not frame size, so the MB/s compares directly with memcpy
    // of the same 4096 bytes.
    state.SetBytesProcessed(int64_t(state.iterations() * p.size()));
}

void BM_SerialDecode(benchmark::State& state) {
    // The frame is encoded once outside the loop, and out is reused on every iteration.
    const TBytes p = Payload(), frame = SerialEncode(p);
    TBytes out;
    for (auto _ : state)
        benchmark::DoNotOptimize(SerialDecode(frame.data(), frame.size(), out));
    state.SetBytesProcessed(int64_t(state.iterations() * p.size()));
}

BENCHMARK(BM_DecodeOnly);
BENCHMARK(BM_ReceiveAndDispatch);
BENCHMARK(BM_RawSendTo);
BENCHMARK(BM_SendBundle);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_SerialEncode);
BENCHMARK(BM_SerialDecode);

// CPU time per iteration of each run (the machine is shared), for the ratios printed at the end.

} // namespace

// The UDP and OSC parts are installed before LatencyReport, which creates sockets and an OSC
// transport.
int main(int argc, char** argv) {
    platform::posix::InstallPosixUdp();
    InstallOSCMethods();
    InstallOSCServerList();
    InstallOSCServers();
    LatencyReport(argc, argv);

    benchmark::Initialize(&argc, argv);
    bench::TTimesReporter reporter(bench::TTimesReporter::TClock::CPU);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // Each call pairs a measured run with its baseline by benchmark name, using the CPU times the
    // reporter collected.
    reporter.Ratio("ReceiveBytes + Dispatch (10 expected), budget 2x:", "BM_ReceiveAndDispatch",
                   "BM_DecodeOnly", 52);
    reporter.Ratio("SendBundle of one method:", "BM_SendBundle", "BM_RawSendTo", 52);
    reporter.Ratio("SerialCODEC encode:", "BM_SerialEncode", "BM_Memcpy", 52);
    reporter.Ratio("SerialCODEC decode:", "BM_SerialDecode", "BM_Memcpy", 52);
    benchmark::Shutdown();
    FinalizeOSCServers();
    FinalizeOSCServerList();
    return 0;
}
