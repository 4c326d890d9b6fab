// A 100-scene memory backup from pxsim on loopback: through the console's menu, with the progress
// window repainting after each scene, against the same backup through the storage interface with no
// window at all, alternating in one run against the same pxsim. Reports the medians and their ratio.
#include <QAction>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/common/QtParts.h"
#include "apps/console/MainForm.h"
#include "bench/Percentiles.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/PxsimProcess.h"
#include "uiseams/Dialogs.h"
#include "uiseams/Intf.Progress.h"

using namespace dmx;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

ui::IPtr<ui::IProgressManager> NoProgressWindow() {
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const uint16_t port = testsupport::FreeUdpPort();
    testsupport::TPxsim sim(
        {PXSIM_PATH, "--listen", "127.0.0.1:" + std::to_string(port), "--seed-memory", "1"});
    if (!sim.Listening()) {
        std::fprintf(stderr, "pxsim did not start (%s)\n", PXSIM_PATH);
        return 1;
    }
    platform::qt::TQtLoop loop;
    using namespace apps::parts;
    // The progress window is freed after the sockets closed and before the output registry goes.
    apps::TModuleSet modules(
        {PosixUdp(), OSCServerList(), DMXOutputs(), FreedProgressWindow(), OSCOutputs(), OSCMethods()});
    const auto withWindow = ui::GetProgressManager.Installed();
    const fs::path file =
        fs::temp_directory_path() / ("lumacue-backup-bench-" + std::to_string(::getpid()) + ".bin");
    constexpr int Rounds = 7;
    {
        apps::TModuleSet sockets({OSCServers()});
        console::TForm1 form;
        form.show();
        auto output = NewOSCShowOutput("127.0.0.1", port, testsupport::FreeUdpPort());
        auto storage = foundation::Supports<IDMXStorageInterface>(output);
        storage->SetActive(true);
        ui::SaveFileDialog = [&](const ui::TFileDialogOptions&) { return file.string(); };
        auto* backup = form.findChild<QAction*>("BackupMemoriMI");

        std::vector<double> menuMs, plainMs;
        for (int i = 0; i <= Rounds; ++i) { // the first round of each warms up
            for (bool menu : {true, false}) {
                ui::GetProgressManager = menu ? withWindow : NoProgressWindow;
                const auto start = Clock::now();
                if (menu)
                    backup->trigger();
                else
                    storage->SaveCuesToFile(file.string());
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (fs::file_size(file) != 100 + 100 * 524) {
                    std::fprintf(stderr, "the backup is incomplete\n");
                    return 1;
                }
                if (i > 0) (menu ? menuMs : plainMs).push_back(ms);
            }
        }
        ui::GetProgressManager = withWindow;
        const double m = bench::Percentiles(menuMs).P50, p = bench::Percentiles(plainMs).P50;
        std::printf("100-scene backup, median of %d:\n", Rounds);
        std::printf("  through the menu, progress window  %8.2f ms\n", m);
        std::printf("  storage interface, no window       %8.2f ms\n", p);
        std::printf("  ratio %.2fx (target <= 1.2x)\n", p > 0 ? m / p : 0.0);
        storage->SetActive(false);
        sockets.Finalize(); // before the window and the output go
    }
    fs::remove(file);
    return 0;
}
