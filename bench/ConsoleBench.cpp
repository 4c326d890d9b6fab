// The console's main window on the offscreen platform: what one device report of the show memory
// (stand, fade, speed, live mode, current scene, through OnSceneEditACKed) costs on the main
// thread, against one channel acknowledgement (OnDMXACKed) in the same run, as p50 and p99 per
// report; once for the handler alone and once with the window repainted after each report.
#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "apps/console/MainForm.h"
#include "bench/Percentiles.h"
#include "dmx/DMXOutput.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"

using namespace dmx;
using Clock = std::chrono::steady_clock;

using bench::Percentiles;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::testing::TVirtualLoop loop;
    InstallDMXInterfaces();
    InstallDMXOutput();
    constexpr int Reports = 1000;
    {
        console::TForm1 form;
        form.show();
        testsupport::TFakeOutput out("PX", true);
        auto storage = foundation::Supports<IDMXStorageInterface>(out.Intf);
        out.Intf->SetActive(true);
        QApplication::processEvents();

        // Each report carries a value the window has not shown yet, so none is a no-op.
        auto report = [&](int i) {
            TDelegateUpdate updating(out.Intf.get());
            storage->SetSceneEditingFade(float(100 + (i % 9900)));
        };
        auto ack = [&](int i) {
            TDelegateUpdate updating(out.Intf.get());
            out.Intf->setDMXCh(i % 24, uint8_t(i % 256));
        };
        for (bool repaint : {false, true}) {
            std::vector<double> reportUs, ackUs;
            for (int i = 0; i < Reports + 100; ++i) { // the first 100 of each warm up
                for (int kind = 0; kind < 2; ++kind) {
                    const auto start = Clock::now();
                    kind == 0 ? report(i) : ack(i);
                    if (repaint) QApplication::processEvents();
                    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                    if (i >= 100) (kind == 0 ? reportUs : ackUs).push_back(us);
                }
            }
            const auto r = Percentiles(reportUs), a = Percentiles(ackUs);
            std::printf("%s\n", repaint ? "with the window repainted after each:" : "handler alone:");
            std::printf("  OnSceneEditACKed  p50 %8.2f us  p99 %8.2f us\n", r.P50, r.P99);
            std::printf("  OnDMXACKed        p50 %8.2f us  p99 %8.2f us\n", a.P50, a.P99);
            std::printf("  ratio p50 %.2fx (target <= 3x), report p99 %s 1 ms\n",
                        a.P50 > 0 ? r.P50 / a.P50 : 0.0, r.P99 < 1000 ? "under" : "NOT under");
        }
        // The reports did reach the window: the last one is on show.
        std::printf("FADE shows %s s\n", qPrintable(form.findChild<QLabel*>("FadeLabel")->text()));
        out.Intf->SetActive(false);
    }
    FinalizeDMXOutput();
    return 0;
}
