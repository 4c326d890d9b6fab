// pxctl: a developer's look at one controller over OSC on UDP (see --help).
#include <QCoreApplication>

#include <cstdio>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "platform/ErrorBoundary.h"
#include "platform/qt/QtLoop.h"
#include "tools/pxctl/Pxctl.h"

// Usage errors and --help are dealt with before the Qt application and loop exist, so neither is
// built for them.
int main(int argc, char** argv) {
    pxctl::TOptions options;
    try {
        // argv + 1 skips the program name; ParseOptions throws EUsage for a command line it cannot
        // run.
        options = pxctl::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const pxctl::EUsage& e) {
        // The complaint comes first, then a blank line and the full usage text, all on stderr; the
        // exit code is ExitUsage (2).
        std::fprintf(stderr, "pxctl: %s\n\n%s", e.what(), pxctl::UsageText);
        return pxctl::ExitUsage;
    }
    if (options.Help) {
        std::printf("%s", pxctl::UsageText);
        return pxctl::ExitDone;
    }

    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    // Exceptions handed to the platform's handler are printed with the same "pxctl: " prefix as
    // the errors caught below.
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "pxctl: %s\n", platform::ExceptionText(e).c_str());
    });
    using namespace apps::parts;
    // The module set lives until main returns, so it outlasts Run.
    apps::TModuleSet modules(
        {PosixUdp(), MsgServer(), DeviceTypes(), OSCMethods(), OSCServerList(), OSCServers()});

    // Starts at ExitFailed, so an exception escaping Run ends pxctl with 1.
    int rc = pxctl::ExitFailed;
    try {
        rc = pxctl::Run(options, stdout, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pxctl: %s\n", e.what());
    }
    return rc;
}
