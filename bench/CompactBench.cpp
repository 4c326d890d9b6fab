// The RGB program's window on the offscreen platform: what one colour change of the picker costs
// until the six channel changes have reached the output's delegate (target under 10 us), p50 and
// p99, against one fader move of a single channel in the same run, and against the fader engine's
// part of it alone (the six channels as one move, without the picker's own widgets).
#include <QApplication>
#include <QColorDialog>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "apps/compact/MainForm.h"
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
    constexpr int Changes = 2000;
    const auto options = std::filesystem::temp_directory_path() / "lumacue-compact-bench.ini";
    {
        compact::TForm1 form(compact::TVariant::RGB, options.string());
        form.show();
        testsupport::TFakeOutput out("PX", true);
        out.Intf->SetActive(true);
        QApplication::processEvents();
        auto* picker = form.findChild<QColorDialog*>("ColorPanel");
        auto* fader = form.findChild<QSlider*>("TrackBar1");

        std::vector<double> colourUs, faderUs;
        size_t calls = 0;
        for (int i = 0; i < Changes + 100; ++i) { // the first 100 of each warm up
            for (int kind = 0; kind < 2; ++kind) {
                // Every change differs from the last, and the 10 ms interval has passed: each goes
                // out at once.
                loop.Advance(20);
                out.Delegate->Calls.clear();
                const auto start = Clock::now();
                if (kind == 0)
                    picker->setCurrentColor(QColor(i % 256, (i * 7) % 256, (i * 13 + 1) % 256));
                else
                    fader->setValue(i % 2 ? 10 : 200);
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                if (kind == 0) calls += out.Delegate->Calls.size();
                if (i >= 100) (kind == 0 ? colourUs : faderUs).push_back(us);
            }
        }
        const auto c = Percentiles(colourUs), f = Percentiles(faderUs);
        std::printf(
            "colour change to six delegate calls  p50 %8.2f us  p99 %8.2f us (target p50 under 10 us: %s)\n",
            c.P50, c.P99, c.P50 < 10 ? "met" : "NOT met");
        std::printf("one fader move to one delegate call  p50 %8.2f us  p99 %8.2f us\n", f.P50, f.P99);
        std::printf("delegate calls per colour change: %.2f\n", double(calls) / (Changes + 100));
        out.Intf->SetActive(false);
    }
    {
        testsupport::TFakeOutput out("PX", true);
        out.Intf->SetActive(true);
        ui::TFaderEngine engine({.Faders = compact::ChannelFaders, .LoadMaster = false});
        engine.Rebind();
        std::vector<double> us;
        for (int i = 0; i < Changes + 100; ++i) {
            loop.Advance(20);
            out.Delegate->Calls.clear();
            const uint8_t r = uint8_t(i), g = uint8_t(i * 7), b = uint8_t(i * 13 + 1);
            const ui::TChannelValue values[] = {{0, r}, {1, g}, {2, b}, {3, r}, {4, g}, {5, b}};
            const auto start = Clock::now();
            engine.ChannelsChange(values);
            if (i >= 100)
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        const auto e = Percentiles(us);
        std::printf("the engine's part: six channels as one move  p50 %8.2f us  p99 %8.2f us\n", e.P50,
                    e.P99);
        engine.Unbind();
        out.Intf->SetActive(false);
    }
    std::filesystem::remove(options);
    FinalizeDMXOutput();
    return 0;
}
