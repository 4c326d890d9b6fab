// Runs service discovery as the programs do and prints what the listeners hear, one flushed
// TAB-separated line per call, for scripts and peer tests; or lists the machine's adapters.
//
//   discovery-demo [--seconds N]   ms since start, action, instance, type, domain, host, IP, port,
//                                  then each TXT pair as key=value in record order
//   discovery-demo --adapters      "adapter", then each ADDRESS/MASK, main address first
//
// It queries on every local address: run it only inside a test host's network namespace.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "platform/ErrorBoundary.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"

namespace {

const char* ActionName(devices::TServiceAction A) {
    switch (A) {
    case devices::saAdded:
        return "saAdded";
    case devices::saRemoved:
        return "saRemoved";
    case devices::saChanged:
        return "saChanged";
    case devices::saRedetected:
        return "saRedetected";
    }
    return "?";
}

int ListAdapters() {
    devicelink::InstallIPInfo();
    const devicelink::TIPInfo& info = devicelink::IPInfo();
    for (int i = 0; i < info.MaxAdapters(); ++i) {
        std::string line = "adapter";
        const auto& a = info.GetAdapter(i);
        for (int k = 0; k < a.MaxIPAddresses(); ++k)
            line += "\t" + a.GetIPAddress(k).Address() + "/" + a.GetIPAddress(k).Netmask();
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: discovery-demo [--seconds N] | --adapters\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    bool adapters = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--adapters") == 0)
            adapters = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            return Usage();
    }
    platform::posix::InstallPosixAdapters();
    if (adapters) {
        try {
            return ListAdapters();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "discovery-demo: %s\n", e.what());
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "discovery-demo: %s\n", platform::ExceptionText(e).c_str());
    });
    platform::posix::InstallPosixUdp();
    const int64_t start = platform::Now();

    devices::TDNSServices::CreateClass(2);
    int listener = 0;
    devices::TDNSServices::AddNotifyServiceChange(
        &listener, [start](devices::TServiceAction a, devices::TDNSService& s) {
            std::string line = std::to_string(platform::Now() - start) + "\t" + ActionName(a) + "\t" +
                               s.Instance() + "\t" + s.ServiceType() + "\t" + s.Domain() + "\t" +
                               s.HostName() + "\t" + s.IP() + "\t" + std::to_string(s.Port());
            for (const auto& p : s.StringsList())
                line += "\t" + p.Field + "=" + p.Value;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
    devices::TDNSServices::FindService("_osc._udp", "local");

    platform::TTimer stop(seconds * 1000);
    stop.OnTimer = [] { QCoreApplication::quit(); };
    stop.SetEnabled(true);
    const int rc = app.exec();
    devices::TDNSServices::DestroyClass();
    return rc;
}
