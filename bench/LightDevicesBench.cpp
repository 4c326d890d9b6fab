// The PX-series models: a PX-40 built from a service report and destroyed, against a bare OSC
// device and against the one-output show-memory controller (the same OSC delegate); 100 built at once and
// then removed, against 10 (removal per model should not grow); and one fader change through the composite to
// the datagram handed to the kernel (p50/p99), against the same change through the one-output show-memory
// controller (the delegate alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "devicelink/IPInfo.h"
#include "devices/QV.Device.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.OSCDevice.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "lightdevices/PX40.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/PxsimProcess.h"

using namespace lightdevices;

namespace {

// ns per operation of each benchmark, for the ratios printed at the end.
std::map<std::string, double> gNs;

// The result goes both to gNs, read by Ratio after all runs, and to the benchmark's own counters.
// If the library calls a benchmark more than once, the last call's value is kept.
void Keep(benchmark::State& state, const std::string& Name, double Ns) {
    gNs[Name] = Ns;
    state.counters["ns/op"] = Ns;
}

// Start-up as the programs do it; the network is in memory unless Kernel.
struct TEnv {
    platform::testing::TVirtualLoop Loop;
    std::unique_ptr<platform::testing::TFakeUdpNetwork> Net;
    platform::testing::TFakeAdapters Adapters{{{"lo", 1, {{"127.0.0.1", "255.0.0.0"}}}}};
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels>> Stack;

    // The transport is chosen first: the real posix UDP for Kernel, otherwise the in-memory fake
    // network. The device stack and the medias are then created on top of it.
    explicit TEnv(bool Kernel) {
        if (Kernel)
            platform::posix::InstallPosixUdp();
        else
            Net = std::make_unique<platform::testing::TFakeUdpNetwork>();
        Stack.emplace();
        devices::CreateMedias();
    }
    // Empties the fake network's record of sent datagrams so it does not grow across iterations.
    // It does nothing when the kernel transport is in use.
    void Clear() {
        if (Net) Net->Sent.clear();
    }
};

devices::TDNSService Report(int N, uint16_t Port = 9000) {
    const std::string ip = "127.0.0." + std::to_string(2 + N % 250), serial = "PX" + std::to_string(N);
    return devices::TDNSService(
        "px" + std::to_string(N), "_osc._udp", "local", "px.local", Port, ip,
        {{"hard_addr", serial}, {"devtype", "18"}, {"name", serial}, {"ip0", ip + "|255.0.0.0|1"}});
}

// Hands the report to the Ethernet media's ServiceChanged, the same path a discovered service
// takes.
void Announce(devices::TServiceAction A, const devices::TDNSService& S) {
    devices::TQVMediaEthernet::Current()->ServiceChanged(A, S);
}

double NsSince(std::chrono::steady_clock::time_point T) {
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - T).count());
}

// Time runs over the whole loop, loop overhead included, and is divided by the iteration count.
// The same scheme is used for the other two build benchmarks, so their ratios compare like with
// like.
void BM_BareOSCDevice(benchmark::State& state) {
    TEnv env(false);
    const auto info = PX40Info(PX40Type);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        foundation::IPtr<devices::IDevice> d;
        devices::CreateOSCDevice(
            nullptr, info, foundation::NewMsgServer(), d, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        benchmark::DoNotOptimize(d.get());
    }
    Keep(state, "bare", NsSince(start) / double(state.iterations()));
}

// The one-output show-memory controller: the same delegate and interface on a transport of its own,
// without the device, its bus and the instance tree.
void BM_ShowOutputBuiltAndDestroyed(benchmark::State& state) {
    // Each iteration builds the output and resets it. Clear then drops whatever it sent on the
    // fake network.
    TEnv env(false);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto output = dmx::NewOSCShowOutput("127.0.0.2", 9000, 8000);
        benchmark::DoNotOptimize(output.get());
        output.reset();
        env.Clear();
    }
    Keep(state, "show output", NsSince(start) / double(state.iterations()));
}

// Every iteration adds and then removes the same report. The next add builds a new model only if
// the removal fully undid the previous one.
void BM_PX40FromReportAndRemoved(benchmark::State& state) {
    TEnv env(false);
    const auto s = Report(0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Announce(devices::saAdded, s);
        Announce(devices::saRemoved, s);
        env.Clear();
    }
    Keep(state, "model", NsSince(start) / double(state.iterations()));
}

// N models listed at once, then each removed; both per model.
void BM_ManyModels(benchmark::State& state) {
    // n comes from Arg (10 or 100). Build and removal are timed separately and divided by
    // iterations × n, so 100 against 10 shows whether the cost per model grows.
    const int n = int(state.range(0));
    TEnv env(false);
    std::vector<devices::TDNSService> reports;
    for (int i = 0; i < n; ++i)
        reports.push_back(Report(i));
    double build = 0, removal = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        for (const auto& r : reports)
            Announce(devices::saAdded, r);
        build += NsSince(t);
        t = std::chrono::steady_clock::now();
        for (const auto& r : reports)
            Announce(devices::saRemoved, r);
        removal += NsSince(t);
        env.Clear();
    }
    const double per = double(state.iterations()) * n;
    state.counters["build ns/model"] = build / per;
    state.counters["removal ns/model"] = removal / per;
    gNs["build" + std::to_string(n)] = build / per;
    gNs["removal" + std::to_string(n)] = removal / per;
}

struct TLatency {
    double P50 = 0, P99 = 0;
};

// ++v changes channel 0 to a value different from the previous call's, even across the wrap from
// 255 to 0. Each call is timed on its own. With 20000 samples, p50 is ns[10000] and p99 is
// ns[19800].
TLatency Measure(benchmark::State& state, dmx::IDMXInterface* AIntf) {
    std::vector<double> ns;
    uint8_t v = 0;
    for (auto _ : state) {
        const auto t = std::chrono::steady_clock::now();
        AIntf->setDMXCh(0, ++v);
        ns.push_back(NsSince(t));
    }
    std::sort(ns.begin(), ns.end());
    TLatency l;
    if (!ns.empty()) {
        l.P50 = ns[ns.size() / 2];
        l.P99 = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    }
    state.counters["p50 ns"] = l.P50;
    state.counters["p99 ns"] = l.P99;
    return l;
}

// Sent on loopback to a port nothing listens on.
void BM_ChangeThroughComposite(benchmark::State& state) {
    // The kernel transport is used. The report's port and the local port are two free ports, so
    // the datagram leaves through the kernel with nothing listening on the other end.
    TEnv env(true);
    Announce(devices::saAdded, Report(0, testsupport::FreeUdpPort()));
    // Takes device 0 and DMX interface 0, relying on the PX-40 just announced being the only one
    // in this fresh environment.
    auto device = devices::QVServer()->getDevices(0);
    auto ether = foundation::Supports<devices::IQV_Media_Intf_Ethernet>(device->getHwIntfByMedia("Ethernet"));
    ether->SetLocalPort(testsupport::FreeUdpPort());
    auto intf = foundation::Supports<dmx::IDMXInterface>(dmx::DMXOutput()->getDMXInterface(0));
    dmx::DMXOutput()->SetActiveDMXInterface(intf.get());
    const auto l = Measure(state, intf.get());
    gNs["composite p50"] = l.P50;
    gNs["composite p99"] = l.P99;
    // The active interface is cleared before env is destroyed, so the next benchmark starts
    // without one.
    dmx::DMXOutput()->SetActiveDMXInterface(nullptr);
}

void BM_ChangeThroughDelegate(benchmark::State& state) {
    TEnv env(true);
    // Remote and local ports are free ports, as in the composite benchmark, so both paths end at
    // the same kind of unheard loopback send.
    auto output = dmx::NewOSCShowOutput("127.0.0.1", testsupport::FreeUdpPort(), testsupport::FreeUdpPort());
    auto intf = foundation::Supports<dmx::IDMXInterface>(output);
    dmx::DMXOutput()->SetActiveDMXInterface(intf.get());
    const auto l = Measure(state, intf.get());
    gNs["delegate p50"] = l.P50;
    gNs["delegate p99"] = l.P99;
    dmx::DMXOutput()->SetActiveDMXInterface(nullptr);
}

// A line is printed only when both figures exist and the base is positive. Benchmarks filtered out
// of a run leave their lines out instead of printing zeros.
void Ratio(const char* What, const std::string& A, const std::string& Base) {
    if (gNs.count(A) && gNs.count(Base) && gNs[Base] > 0)
        std::printf("%-58s %6.2fx (%s)\n", What, gNs[A] / gNs[Base], Base.c_str());
}

} // namespace

BENCHMARK(BM_BareOSCDevice);
BENCHMARK(BM_ShowOutputBuiltAndDestroyed);
BENCHMARK(BM_PX40FromReportAndRemoved);
// ManyModels runs a fixed 20 iterations per size. The change benchmarks run 20000, enough samples
// for a p99.
BENCHMARK(BM_ManyModels)->Arg(10)->Arg(100)->Iterations(20);
BENCHMARK(BM_ChangeThroughComposite)->Iterations(20000);
BENCHMARK(BM_ChangeThroughDelegate)->Iterations(20000);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // No custom reporter is used here: the figures for the ratios come from gNs, filled by Keep
    // and the benchmarks during the runs.
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    Ratio("PX-40 from a report and removed, against a bare OSC device:", "model", "bare");
    Ratio("the same, against the one-output show-memory controller:", "model", "show output");
    Ratio("removal per model, 100 listed against 10:", "removal100", "removal10");
    Ratio("build per model, 100 at once against 10:", "build100", "build10");
    Ratio("change to the kernel through the composite, p50:", "composite p50", "delegate p50");
    Ratio("change to the kernel through the composite, p99:", "composite p99", "delegate p99");
    benchmark::Shutdown();
    return 0;
}
