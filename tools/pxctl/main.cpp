// pxctl: a developer's look at one controller over OSC on UDP (see --help).
#include <QCoreApplication>

#include <cstdio>

#include "devices/QV.Device.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tools/pxctl/Pxctl.h"

int main(int argc, char** argv) {
    pxctl::TOptions options;
    try {
        options = pxctl::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const pxctl::EUsage& e) {
        std::fprintf(stderr, "pxctl: %s\n\n%s", e.what(), pxctl::UsageText);
        return pxctl::ExitUsage;
    }
    if (options.Help) {
        std::printf("%s", pxctl::UsageText);
        return pxctl::ExitDone;
    }

    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "pxctl: %s\n", platform::ExceptionText(e).c_str());
    });
    platform::posix::InstallPosixUdp();
    foundation::InstallMsgServer();
    osc::InstallOSCMethods();
    osc::InstallOSCServerList();
    osc::InstallOSCServers();
    devices::InstallDevices();

    int rc = pxctl::ExitFailed;
    try {
        rc = pxctl::Run(options, stdout, stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pxctl: %s\n", e.what());
    }

    osc::FinalizeOSCServers();
    osc::FinalizeOSCServerList();
    devices::FinalizeDevices();
    return rc;
}
