// The OSC output's receive side: one packed array of 64 integers (256 channels) against the same
// 256 channels as single "/dmx/ch" messages, each from the transport's bytes to the interface's
// change report; and a fader change to the datagram handed to the (in-memory) socket.
#include <benchmark/benchmark.h>

#include <vector>

#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"

using namespace dmx;

namespace {

// One rig serves all three benchmarks: the OSC show output on a virtual loop and an in-memory UDP
// network, with its interface active and a change report handler set.
struct TRig {
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    IPtr<IDMXNamedInterfaceDelegate> Device;
    IPtr<IDMXInterface> Intf;
    IPtr<osc::IOSCServer> Server;
    // Incremented by the OnDMXChanged handler and never read, so the handler's cost stays inside
    // each timed receive.
    int64_t Reports = 0;

    TRig() {
        osc::InstallOSCMethods();
        osc::InstallOSCServerList();
        osc::InstallOSCServers();
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXOSC();
        Device = NewOSCShowOutput("127.0.0.1", 9000, 8000);
        Intf = foundation::Supports<IDMXInterface>(Device);
        Server = foundation::Supports<osc::IOSCServer>(Device);
        Intf->SetActive(true);
        Intf->SetOnDMXChanged([this](int32_t, int32_t) { ++Reports; });
    }
};

// A function-local static, so the rig is built on first use and then shared by every benchmark and
// repetition.
TRig& Rig() {
    static TRig rig;
    return rig;
}

void BM_ReceiveOneArray(benchmark::State& state) {
    auto& rig = Rig();
    auto m = osc::CreateOSCMethod();
    // Footprint of 64 int arguments; the rate below counts them as 256 channels.
    m->FromFootprint({"/dmx/set/ch/array/1", std::string(64, 'i')});
    for (int k = 0; k < 64; ++k)
        m->getParameters(k)->SetAsInt(0x01020304 + k);
    // Encoded once, outside the loop, so only the server's receive path is timed.
    const auto bytes = m->AsOSCBytes();
    for (auto _ : state)
        rig.Server->ReceiveBytes(bytes);
    // kIsRate divides the count by elapsed time, giving channels per second.
    state.counters["channels/s"] =
        benchmark::Counter(256.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Receive256SingleChannels(benchmark::State& state) {
    auto& rig = Rig();
    std::vector<foundation::TBytes> packets;
    for (int c = 1; c <= 256; ++c) {
        auto m = osc::CreateOSCMethod();
        m->FromFootprint({"/dmx/ch/" + std::to_string(c), "f"});
        // c % 256 makes channel 256 carry 0.
        m->getParameters(0)->SetAsFloat(float(c % 256));
        packets.push_back(m->AsOSCBytes());
    }
    for (auto _ : state)
        for (const auto& p : packets)
            rig.Server->ReceiveBytes(p);
    state.counters["channels/s"] =
        benchmark::Counter(256.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FaderChangeSent(benchmark::State& state) {
    auto& rig = Rig();
    uint8_t v = 0;
    for (auto _ : state) {
        // v wraps from 255 to 0, so each call writes a value different from the previous one.
        rig.Intf->setDMXCh(0, ++v);
        // Clearing the recorded datagrams past 4096 keeps the in-memory record from growing
        // throughout the run.
        if (rig.Net.Sent.size() > 4096) rig.Net.Sent.clear();
    }
}

} // namespace

BENCHMARK(BM_ReceiveOneArray);
BENCHMARK(BM_Receive256SingleChannels);
BENCHMARK(BM_FaderChangeSent);
BENCHMARK_MAIN();
