// Art-Net output cost: a fader change on the active interface until its datagram is handed to the
// kernel, against a plain sendto of the same 530 bytes; and "All Full" from all zeros, now one
// packet at the end of its update bracket, against a channel-by-channel "All Full" (512 packets,
// as the node sent it before) and 512 plain sendtos, all in the same run, with the packets each
// handed to the kernel. The node loops its own packets back (it listens on the port it sends to),
// so all sides drain the main-thread queue alike.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include "bench/CountingUdp.h"
#include "bench/TimesReporter.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMXOutput.h"
#include "platform/testing/VirtualLoop.h"

using namespace dmx;

namespace {

struct TBench {
    platform::testing::TVirtualLoop Loop;
    IPtr<IDMXNamedInterfaceDelegate> Root;
    IPtr<IDMXInterface> Intf;
    std::string Error;

    TBench() {
        bench::InstallCountingUdp(); // counts what the node hands to the kernel
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        Root = NewArtNetOutput("127.0.0.1");
        Intf = foundation::Supports<IDMXInterface>(Root);
        try {
            Intf->SetActive(true);
        } catch (const std::exception& e) {
            Error = e.what();
        }
    }
    ~TBench() {
        Intf.reset();
        Root.reset();
        FinalizeDMXOutput();
    }
};

void RawSend(benchmark::State& state, int PacketsPerIteration) {
    TBench b; // the node listens as in the measured case
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ArtNetPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t packet[ArtDmxSize] = {};
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < PacketsPerIteration; ++i) {
            packet[18 + (i & 511)] ^= 1;
            ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // Drained as the measured cases drain: every 64 changes, or once after "All Full".
            if (PacketsPerIteration == 1 ? (++n & 63) == 0 : i == PacketsPerIteration - 1)
                platform::ProcessMessages();
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * PacketsPerIteration);
}

void BM_RawSendto(benchmark::State& state) {
    RawSend(state, 1);
}
void BM_RawSendto512(benchmark::State& state) {
    RawSend(state, 512);
}

void BM_FaderChangeToKernel(benchmark::State& state) {
    TBench b;
    if (!b.Error.empty()) return state.SkipWithError(b.Error.c_str());
    uint8_t v = 0;
    int n = 0;
    for (auto _ : state) {
        DMXOutput()->setDMXCh(28, ++v); // the registry's entry, as the console's fader calls it
        if ((++n & 63) == 0) platform::ProcessMessages();
    }
    state.SetItemsProcessed(state.iterations());
}

// Every iteration starts from all zeros; the reset sends nothing.
void BackToZeros(TBench& b) {
    TDelegateUpdate updating(b.Intf.get());
    auto artnet = foundation::Supports<IDMXArtNetInterfaceDelegate>(b.Intf);
    auto& node = dynamic_cast<TDMXArtNetDelegate&>(*artnet).Server();
    node.SetArtNetEnabled(false);
    for (int i = 0; i < DMXChannels; ++i) {
        node.setArnetDataByte(i, 0);
        b.Intf->setDMXCh(i, 0);
    }
    node.SetArtNetEnabled(true);
    platform::ProcessMessages();
}

void AllFull(benchmark::State& state, bool PerChannel) {
    TBench b;
    if (!b.Error.empty()) return state.SkipWithError(b.Error.c_str());
    auto artnet = foundation::Supports<IDMXArtNetInterfaceDelegate>(b.Intf);
    auto& node = dynamic_cast<TDMXArtNetDelegate&>(*artnet).Server();
    uint64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BackToZeros(b);
        const uint64_t before = bench::SentLog().Packets;
        state.ResumeTiming();
        if (PerChannel) {
            // What the delegate did before the bracket: each channel set and written back, each
            // change sent at once.
            for (int i = 0; i < DMXChannels; ++i) {
                node.setArnetDataByte(i, 255);
                TDelegateUpdate updating(b.Intf.get());
                b.Intf->setDMXCh(i, 255);
            }
        } else {
            b.Intf->SetAllFull();
        }
        platform::ProcessMessages();
        packets += bench::SentLog().Packets - before;
    }
    state.counters["packets"] = benchmark::Counter(double(packets), benchmark::Counter::kAvgIterations);
}

void BM_AllFullFromZeros(benchmark::State& state) {
    AllFull(state, false);
}
void BM_AllFullChannelByChannel(benchmark::State& state) {
    AllFull(state, true);
}

BENCHMARK(BM_RawSendto);
BENCHMARK(BM_FaderChangeToKernel);
BENCHMARK(BM_RawSendto512);
BENCHMARK(BM_AllFullChannelByChannel);
BENCHMARK(BM_AllFullFromZeros);

// Keeps each run's CPU time per iteration (the machine is shared: wall time carries other load) so that the
// ratios can be printed at the end.

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TTimesReporter reporter(bench::TTimesReporter::TClock::CPU);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.Ratio("setDMXCh to datagram handed to the kernel:", "BM_FaderChangeToKernel", "BM_RawSendto");
    reporter.Ratio("\"All Full\" channel by channel (512 packets):", "BM_AllFullChannelByChannel",
                   "BM_RawSendto512");
    reporter.Ratio("\"All Full\" in one bracket (1 packet):", "BM_AllFullFromZeros", "BM_RawSendto512");
    reporter.Ratio("\"All Full\" in one bracket, against channel by channel:", "BM_AllFullFromZeros",
                   "BM_AllFullChannelByChannel");
    benchmark::Shutdown();
    return 0;
}
