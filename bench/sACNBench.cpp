// sACN output cost and pacing, unicast to a receiver on loopback, on virtual time (the frame-rate
// limit and the keep-alive are timers), in a network namespace of the bench's own: the universe
// discovery goes to a multicast group and must not reach a real network.
//   1. a fader change on the active interface until its 638-byte datagram is handed to the kernel,
//      against a plain sendto of the same 638 bytes (the clock moves a frame between changes, so
//      that each change goes out at once);
//   2. 200 channels changed at once (a group fader), and a fader swept through 200 values in
//      200 ms: the packets that reach the receiver, the smallest gap between them, and whether the
//      last value arrived; and the CPU of the 200-change burst against 200 plain sendtos.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/CountingUdp.h"
#include "bench/PrivateNet.h"
#include "bench/TimesReporter.h"
#include "dmx/DMX.Delegate.sACN.h"
#include "dmx/DMXOutput.h"
#include "platform/testing/VirtualLoop.h"

using namespace dmx;

namespace {

constexpr double FrameMs = 22.7; // a DMX512 frame of 512 channels
constexpr int BurstChannels = 200;

// The receiver on 127.0.0.1:5568 that the output sends to (without one the kernel would answer each
// datagram with a port-unreachable report).
int gReceiver = -1;

void OpenReceiver() {
    gReceiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int size = 4 << 20;
    ::setsockopt(gReceiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sACNPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(gReceiver, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("sacn_bench: bind 127.0.0.1:5568");
        std::exit(1);
    }
}

// Reads what has arrived; the datagrams themselves when AKeep is given.
int Drain(std::vector<std::vector<uint8_t>>* AKeep = nullptr) {
    uint8_t buf[2048];
    int n = 0;
    for (;;) {
        const ssize_t got = ::recv(gReceiver, buf, sizeof buf, 0);
        if (got < 0) return n;
        ++n;
        if (AKeep) AKeep->emplace_back(buf, buf + got);
    }
}

struct TBench {
    platform::testing::TVirtualLoop Loop;
    IPtr<IDMXNamedInterfaceDelegate> Root;
    IPtr<IDMXInterface> Intf;
    std::string Error;

    TBench() {
        bench::InstallCountingUdp();
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXsACN();
        Root = NewsACNOutput({1, sACNDefaultPriority, "127.0.0.1", 1});
        Intf = foundation::Supports<IDMXInterface>(Root);
        try {
            Intf->SetActive(true);
        } catch (const std::exception& e) {
            Error = e.what();
        }
        // The first packet, the repeats after it and the first keep-alive are over.
        Loop.Advance(1000);
        Drain();
    }
    ~TBench() {
        Intf.reset();
        Root.reset();
        FinalizeDMXOutput();
        Drain();
    }
};

void RawSend(benchmark::State& state, int PacketsPerIteration) {
    TBench b; // the output is open as in the measured cases
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sACNPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t packet[sACNDataSize] = {};
    int n = 0;
    for (auto _ : state) {
        if (PacketsPerIteration == 1) {
            b.Loop.Sleep(sACNFrameMs);
            packet[126 + 28] ^= 1;
            ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // Drained as the measured case drains: every 64 changes.
            if ((++n & 63) == 0) {
                Drain();
                platform::ProcessMessages();
            }
            continue;
        }
        for (int i = 0; i < PacketsPerIteration; ++i) {
            packet[126 + i] ^= 1;
            ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        state.PauseTiming();
        Drain();
        state.ResumeTiming();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * PacketsPerIteration);
}

void BM_RawSendto(benchmark::State& state) {
    RawSend(state, 1);
}
void BM_RawSendto200(benchmark::State& state) {
    RawSend(state, BurstChannels);
}

void BM_FaderChangeToKernel(benchmark::State& state) {
    TBench b;
    if (!b.Error.empty()) return state.SkipWithError(b.Error.c_str());
    const uint64_t before = bench::SentLog().Packets;
    uint8_t v = 0;
    int n = 0;
    for (auto _ : state) {
        b.Loop.Sleep(sACNFrameMs);      // a frame since the last packet: this change goes out at once
        DMXOutput()->setDMXCh(28, ++v); // the registry's entry, as the console's fader calls it
        if ((++n & 63) == 0) {
            Drain();
            platform::ProcessMessages();
        }
    }
    const double packets = double(bench::SentLog().Packets - before);
    if (packets != double(state.iterations())) state.SkipWithError("a change was not sent at once");
    state.counters["packets"] = benchmark::Counter(packets, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

// 200 channels set one after another at one moment, and the end of the frame that carries the last.
void BM_Burst200(benchmark::State& state) {
    TBench b;
    if (!b.Error.empty()) return state.SkipWithError(b.Error.c_str());
    uint8_t v = 0;
    uint64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.Loop.Advance(1000); // the repeats of the last burst are over
        Drain();
        const uint64_t before = bench::SentLog().Packets;
        ++v;
        state.ResumeTiming();
        for (int i = 0; i < BurstChannels; ++i)
            DMXOutput()->setDMXCh(i, v);
        b.Loop.Advance(sACNFrameMs);
        packets += bench::SentLog().Packets - before;
    }
    state.counters["packets"] = benchmark::Counter(double(packets), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_RawSendto);
BENCHMARK(BM_FaderChangeToKernel);
BENCHMARK(BM_RawSendto200);
BENCHMARK(BM_Burst200);

// What the receiver saw of one burst, on the loop's clock.
struct TPacing {
    int Changes = 0;
    int UntilLast = 0;  // packets up to the first that holds the last value
    int After = 0;      // the repeats that follow it
    int Lost = 0;       // gaps in the sequence numbers
    int64_t Span = 0;   // ms from the first change to the packet with the last value
    int64_t MinGap = 0; // ms between packets, the smallest
    bool LastArrived = false;
};

// AChange(i) makes the burst's i-th change; AStepMs passes between changes.
template <class TChange> TPacing Pace(int AChanges, int AStepMs, TChange AChange) {
    TBench b;
    TPacing p;
    p.Changes = AChanges;
    if (!b.Error.empty()) {
        std::printf("sacn_bench: %s\n", b.Error.c_str());
        return p;
    }
    auto& log = bench::SentLog();
    log.Clear();
    log.Keep = true;
    const int64_t start = platform::Now();
    for (int i = 0; i < AChanges; ++i) {
        if (i > 0) b.Loop.Advance(AStepMs);
        AChange(i);
    }
    b.Loop.Advance(200); // the last frame and the repeats
    log.Keep = false;
    std::vector<std::vector<uint8_t>> got;
    Drain(&got);

    const auto delegate = foundation::Supports<IDMXsACNInterfaceDelegate>(b.Root);
    const auto levels = dynamic_cast<TDMXsACNDelegate&>(*delegate).Source().GetData();
    std::vector<int64_t> times;
    for (const auto& s : log.Sent)
        if (s.To == "127.0.0.1") times.push_back(s.At);
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& d = got[i];
        if (d.size() != sACNDataSize) continue;
        if (i > 0 && uint8_t(got[i - 1][111] + 1) != d[111]) ++p.Lost;
        if (p.LastArrived) {
            ++p.After;
            continue;
        }
        ++p.UntilLast;
        if (std::equal(levels.begin(), levels.end(), d.begin() + 126)) {
            p.LastArrived = true;
            if (i < times.size()) p.Span = times[i] - start;
        }
    }
    p.MinGap = INT64_MAX;
    for (size_t i = 1; i < times.size(); ++i)
        p.MinGap = std::min(p.MinGap, times[i] - times[i - 1]);
    if (times.size() < 2) p.MinGap = 0;
    return p;
}

void Report(const char* AWhat, const TPacing& p) {
    const int allowed = int(std::floor(double(p.Span) / FrameMs)) + 1;
    std::printf("%-44s %d changes: %d packets until the last value arrived over %lld ms (at most %d at "
                "one per %.1f ms), then %d repeats; smallest gap %lld ms; %d lost; last value arrived: %s\n",
                AWhat, p.Changes, p.UntilLast, static_cast<long long>(p.Span), allowed, FrameMs, p.After,
                static_cast<long long>(p.MinGap), p.Lost, p.LastArrived ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Before any thread: the listener threads of the sockets are made in the namespace.
    if (!bench::EnterPrivateLoopback()) {
        std::printf("sacn_bench: skipped: no network namespace of its own could be made (its universe "
                    "discovery is multicast)\n");
        return 0;
    }
    OpenReceiver();
    bench::TTimesReporter reporter(bench::TTimesReporter::TClock::CPU);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.Ratio("setDMXCh to sACN datagram handed to the kernel:", "BM_FaderChangeToKernel",
                   "BM_RawSendto");
    reporter.Ratio("200 channels at once, to the frame's end:", "BM_Burst200", "BM_RawSendto200");

    std::printf("\nPackets counted on loopback (unicast to 127.0.0.1:5568):\n");
    Report("200 channels at once (a group fader):",
           Pace(BurstChannels, 0, [](int i) { DMXOutput()->setDMXCh(i, 255); }));
    Report("a fader swept through 200 values in 200 ms:",
           Pace(BurstChannels, 1, [](int i) { DMXOutput()->setDMXCh(0, uint8_t(i + 1)); }));
    benchmark::Shutdown();
    return 0;
}
