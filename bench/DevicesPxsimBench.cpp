// From pxsim's start to its item in the console's devices window, p50 and p99 over 20 runs: the
// console (main window, devices window, discovery every 5 s) in a test host of its own, pxsim
// announcing itself from another, on Qt's loop in real time. Needs root (network namespaces).
#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "apps/console/MainForm.h"
#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"
#include "ui/SearchDevs.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    // An existing QT_QPA_PLATFORM is kept. Otherwise the offscreen platform is chosen, so the
    // windows can be built without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The process id in both names keeps concurrent runs from clashing. The console runs in us and
    // pxsim in peer.
    testsupport::TNetNs us("lumacue-bench-da-" + std::to_string(::getpid()));
    testsupport::TNetNs peer("lumacue-bench-db-" + std::to_string(::getpid()));
    const std::string net = testsupport::TestNet();
    // The veth pair gives us the address ending in 1 and peer the one ending in 2 on the same /24.
    // pxsim is later told to listen on net + "2:9000", the peer's side.
    if (!us.Ok() || !peer.Ok() ||
        !testsupport::JoinByVeth(us, "lcA", net + "1/24", peer, "lcB", net + "2/24")) {
        std::fprintf(stderr, "devices_pxsim_bench: cannot create network namespaces (needs root)\n");
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("lumacue-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Exceptions and ShowMessage texts raised during the runs are written to stderr with the
    // program's name.
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "devices_pxsim_bench: %s\n", platform::ExceptionText(e).c_str());
    });
    platform::ShowMessage = [](const std::string& t) {
        std::fprintf(stderr, "devices_pxsim_bench: %s\n", t.c_str());
    };
    std::vector<double> ms;
    {
        // Entering us before the loop, transports and stack are created puts every socket they
        // open in that namespace. Objects in this block are destroyed in reverse order: form,
        // stack, transports, loop.
        testsupport::TNetNs::TEnter inside(us);
        platform::qt::TQtLoop loop;
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsWindowDiscovery> stack;
        {
            console::TForm1 form;
            QListWidget* list = form.SearchDevs()->ListBox1;
            // Each run announces a new name ("bench0" … "bench19"), so a leftover item from an
            // earlier run cannot satisfy the match.
            for (int run = 0; run < 20; ++run) {
                const std::string name = "bench" + std::to_string(run);
                // The clock starts before the child is spawned, so each figure includes pxsim's
                // own start-up.
                const auto start = Clock::now();
                testsupport::TChild pxsim("exec " + peer.Exec(PXSIM_PATH " --listen " + net +
                                                              "2:9000 --mdns " + name + " --name " + name),
                                          (dir / "pxsim.log").string());
                // The wait gives up after 20000 ms. Runs that time out are left out of ms, which
                // is why the result reports "%zu of 20".
                const bool listed = testsupport::WaitFor(
                    [&] {
                        return !list->findItems(QString::fromStdString(name), Qt::MatchExactly).isEmpty();
                    },
                    20000);
                if (listed)
                    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // The empty-list wait puts every run after the first on an empty window. Its
                // result is not checked, so a stuck item only costs the 20 s wait.
                pxsim.Stop(); // says goodbye: its item goes
                testsupport::WaitFor([&] { return list->count() == 0; }, 20000);
            }
        }
    }
    std::filesystem::remove_all(dir);
    if (ms.empty()) {
        std::printf("pxsim start to item listed: never listed\n");
        return 1;
    }
    // With all 20 runs listed, p50 is ms[10], and p99 is ms[min(19, 19)], the slowest run.
    std::sort(ms.begin(), ms.end());
    std::printf("pxsim start to item listed over %zu of 20 runs: p50 %.0f ms, p99 %.0f ms\n", ms.size(),
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
    return 0;
}
