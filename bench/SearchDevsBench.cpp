// The output devices window's selection change (device information and RefreshControls, which
// walks the server's devices) with 1 and with 200 outputs listed and 200 devices known, as p50 and
// p99 per change and as the ratio of the two; target under 1 ms at 200. Offscreen, virtual time,
// the in-memory network.
#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/Percentiles.h"
#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/FakeDMXDelegate.h"
#include "tests/support/TestDeviceModel.h"
#include "ui/SearchDevs.h"

using Clock = std::chrono::steady_clock;

namespace {

using bench::Percentiles;
using bench::TPercentiles;

// Selecting the last item (after clearing the selection, not measured); it has no device, so each
// refresh walks every device the server knows.
TPercentiles Measure(int AOutputs) {
    std::vector<std::unique_ptr<testsupport::TFakeOutput>> outputs;
    std::vector<foundation::IPtr<devices::IDevice>> devices;
    for (int i = 0; i < AOutputs; ++i) {
        outputs.push_back(std::make_unique<testsupport::TFakeOutput>("Output " + std::to_string(i)));
        foundation::IPtr<devices::IDevice> d;
        devices::CreateDeviceOfType(40, d);
        d->RefreshFromNetwork({{"hard_addr", "SN" + std::to_string(i)}});
        devices::QVServer()->AddDevice(d.get());
    }
    ui::TFormSearchDevs form(nullptr);
    form.show();
    QApplication::processEvents();
    std::vector<double> us;
    for (int i = 0; i < 2100; ++i) { // the first 100 warm up
        form.ListBox1->setCurrentRow(-1);
        const auto start = Clock::now();
        form.ListBox1->setCurrentRow(AOutputs - 1);
        const double t = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i >= 100) us.push_back(t);
    }
    devices::QVServer()->SetActive(false);
    return Percentiles(us);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::testing::TVirtualLoop loop;
    platform::testing::TFakeUdpNetwork net;
    platform::testing::TFakeAdapters adapters{{{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}}};
    net.Addresses = {"127.0.0.1", "10.0.0.1"};
    testsupport::TDeviceStack<testsupport::dsDMXOutputs> stack;
    testsupport::RegisterTestModel(40);

    const auto one = Measure(1), many = Measure(200);
    std::printf("selection change,   1 listed: p50 %8.2f us  p99 %8.2f us\n", one.P50, one.P99);
    std::printf("selection change, 200 listed: p50 %8.2f us  p99 %8.2f us\n", many.P50, many.P99);
    std::printf("ratio p50 %.2fx; 200 listed p99 %s 1 ms\n", one.P50 > 0 ? many.P50 / one.P50 : 0.0,
                many.P99 < 1000 ? "under" : "NOT under");

    devices::ForgetManualDevices();
    devices::TDNSServices::DestroyClass();
    return 0;
}
