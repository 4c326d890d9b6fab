// legacyctl: the older controllers' settings from the command line (see --help).
#include <QCoreApplication>

#include <cstdio>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "platform/ErrorBoundary.h"
#include "platform/qt/QtLoop.h"
#include "tools/legacyctl/Legacyctl.h"

// Parsing comes before QCoreApplication and the module set, so usage errors and --help never start
// the device stack.
int main(int argc, char** argv) {
    legacyctl::TOptions options;
    try {
        options = legacyctl::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const legacyctl::EUsage& e) {
        std::fprintf(stderr, "legacyctl: %s\n\n%s", e.what(), legacyctl::UsageText);
        return legacyctl::ExitUsage;
    }
    if (options.Help) {
        std::printf("%s", legacyctl::UsageText);
        return legacyctl::ExitDone;
    }

    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    // An exception that reaches the loop's handler is reported on standard error.
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "legacyctl: %s\n", platform::ExceptionText(e).c_str());
    });
    using namespace apps::parts;
    // With the OSC waiting, the controller's return is found as the programs find it.
    constexpr unsigned parts =
        dpDMXOutputs | dpOSCOutputs | dpLightDevices | dpStopDiscovery | dpLegacyDiscovery;
    // modules lives until main returns, which keeps the device stack installed for all of Run.
    apps::TModuleSet modules(apps::TModules{PosixUdp(), PosixAdapters()} + DeviceStack<parts>());
    // DNS services and media are created only when the update waits for the OSC controller.
    if (options.OSCWaitS > 0) {
        devices::TDNSServices::CreateClass(2);
        devices::CreateMedias();
    }
    // Starts as failure, so an exception out of Run ends with exit code 1.
    int rc = legacyctl::ExitFailed;
    try {
        rc = legacyctl::Run(options, stdout, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "legacyctl: %s\n", e.what());
    }
    // Flushes the device lines before the exit code goes back.
    std::fflush(stdout);
    return rc;
}
