// USB DMX output: the time a fader change spends on the main thread, from the registry to the
// frame handed over for the adapter, with a chip that takes 11 ms per frame against the same call
// with an instant chip, in one run. After each burst it checks that the newest frame is the last
// one the chip received.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/TimesReporter.h"
#include "dmx/DMX.Delegate.USBEntek.h"
#include "dmx/DMXOutput.h"
#include "lightdevices/PX10.h"
#include "platform/testing/FakeUSB.h"
#include "platform/testing/VirtualLoop.h"
#include "usb/D2XXUnit.h"
#include "usb/System.USB.h"

using namespace dmx;

namespace {

// Two adapters on the fake bus, each a PX-10 output in the registry.
struct TRig {
    platform::testing::TVirtualLoop Loop;
    std::map<std::string, platform::testing::TFakeFTDevice> Chips;
    TRig() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXUSBEntekDelegate();
        devices::InstallUSB();
        platform::testing::InstallFakeD2XX(&Chips);
        devices::InstallD2XX();
        lightdevices::InstallPX10();
        for (const char* serial : {"INSTANT", "SLOW"}) {
            Chips[serial].RecordWrites = false;
            devices::TUSBHandler().DeviceArrived(platform::FT232RVendorID, platform::FT232RProductID, serial);
        }
        Chips["SLOW"].WriteMs = 11;
    }
    devices::TFTD2XXDev* Device(const std::string& serial) {
        return dynamic_cast<devices::TFTD2XXDev*>(devices::TUSBHandler::getUSBDevicesSN(serial));
    }
};

TRig& Rig() {
    static TRig rig;
    return rig;
}

std::map<std::string, bool> gNewestLast;

void FaderChanges(benchmark::State& state, const std::string& serial) {
    TRig& rig = Rig();
    auto intf = foundation::Supports<IDMXInterface>(DMXOutput()->getDMXInterfaceHId(serial));
    if (!intf || !rig.Device(serial)) return state.SkipWithError("the adapter did not open");
    DMXOutput()->SetActiveDMXInterface(intf.get());
    const uint64_t before = rig.Chips[serial].WriteCount;
    int i = 0;
    uint8_t last = 0;
    for (auto _ : state) {
        last = uint8_t(i + (i >> 9)); // a new value for the channel on every pass
        DMXOutput()->setDMXCh(i & 511, last);
        ++i;
    }
    rig.Device(serial)->Flush();
    auto& chip = rig.Chips[serial];
    const int lastChannel = (i - 1) & 511;
    gNewestLast[serial] =
        i > 0 && chip.LastWrite.size() == EntekFrameSize && chip.LastWrite[5 + size_t(lastChannel)] == last;
    state.counters["frames_written"] = double(chip.WriteCount - before);
    state.SetItemsProcessed(state.iterations());
    DMXOutput()->SetActiveDMXInterface(nullptr);
}

void BM_SetDMXChInstantChip(benchmark::State& state) {
    FaderChanges(state, "INSTANT");
}
void BM_SetDMXChSlowChip(benchmark::State& state) {
    FaderChanges(state, "SLOW");
}
BENCHMARK(BM_SetDMXChInstantChip)->UseRealTime();
BENCHMARK(BM_SetDMXChSlowChip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double fast = reporter.Ns["BM_SetDMXChInstantChip/real_time"];
    const double slow = reporter.Ns["BM_SetDMXChSlowChip/real_time"];
    std::printf(
        "\nsetDMXCh on the main thread, 11 ms chip: %.2f us (target under 50 us), %.2fx the instant chip\n",
        slow / 1000, fast > 0 ? slow / fast : 0.0);
    for (const auto& [name, ok] : gNewestLast)
        std::printf("%-8s chip: the newest frame reached it last: %s\n", name.c_str(), ok ? "yes" : "NO");
    benchmark::Shutdown();
    return 0;
}
