// Runs service discovery as the programs do and prints what the listeners hear, one flushed
// TAB-separated line per call, for scripts and peer tests; or lists the machine's adapters.
//
//   discovery-demo [--seconds N]   ms since start, action, instance, type, domain, host, IP, port,
//                                  then each TXT pair as key=value in record order
//   discovery-demo --adapters      "adapter", then each ADDRESS/MASK, main address first
//   discovery-demo --devices --type-code N [--type-code M ...] [--seconds N]
//                                  the device server as the devices window runs it, with a test
//                                  model for each code: "ms dnAdded serial devtype IP:port" (the
//                                  device's UDP destination) and "ms dnRemoved serial"
//
// It queries on every local address: run it only inside a test host's network namespace.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "foundation/Text.h"
#include "platform/ErrorBoundary.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/TestDeviceModel.h"

namespace {

// Returns "?" for any value outside the four listed actions.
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
    // The module set starts the adapter and IP-info parts only for this listing.
    apps::TModuleSet modules({apps::parts::PosixAdapters(), apps::parts::IPInfo()});
    const devicelink::TIPInfo& info = devicelink::IPInfo();
    for (int i = 0; i < info.MaxAdapters(); ++i) {
        std::string line = "adapter";
        const auto& a = info.GetAdapter(i);
        // An adapter with no addresses prints just "adapter".
        for (int k = 0; k < a.MaxIPAddresses(); ++k)
            line += "\t" + a.GetIPAddress(k).Address() + "/" + a.GetIPAddress(k).Netmask();
        std::printf("%s\n", line.c_str());
    }
    // Flushed so a script reading through a pipe sees the lines before the program ends.
    std::fflush(stdout);
    return 0;
}

const char* const HelpText =
    "usage: discovery-demo [--seconds N] | --adapters |\n"
    "       discovery-demo --devices --type-code N [--type-code N ...] [--seconds N]\n"
    "Runs service discovery as the programs do for N seconds (default 10) and prints one TAB-separated\n"
    "line per report: ms, action, instance, type, domain, host, IP, port, then each TXT pair.\n"
    "  --adapters       list the network adapters: \"adapter\", then each ADDRESS/MASK\n"
    "  --devices        run the device server instead, with a test model for each --type-code\n"
    "                   (0-255): media created, switched on, a discovery every 5 s; prints\n"
    "                   \"ms dnAdded SERIAL DEVTYPE IP:PORT\" and \"ms dnRemoved SERIAL\"\n"
    "It queries on every local address: run it only inside a test host's network namespace.\n";

int Usage() {
    std::fputs(HelpText, stderr);
    // Exit code 2 marks bad usage, and the help goes to stderr.
    return 2;
}

// Prints what the device server tells its listeners.
class TDevicePrinter : public foundation::TIaAObject, public virtual devices::IQV_DeviceNotifier {
public:
    explicit TDevicePrinter(int64_t AStart) : FStart(AStart) {}
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<devices::IQV_DeviceNotifier>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    void DeviceNotify(devices::IQV_Server*, devices::IDevice* Device,
                      devices::TDeviceNotification Action) override {
        // Milliseconds since the run started, as in the service lines.
        std::string line = std::to_string(platform::Now() - FStart) + "\t";
        if (Action == devices::dnAdded) {
            // Stays "-" when the device has no Ethernet interface or that interface's server is
            // not UDP.
            std::string destination = "-";
            if (auto intf = Device->getHwIntfByMedia("Ethernet"))
                if (auto udp = foundation::Supports<osc::IOSCServer_UDP>(intf->GetOSCServer()))
                    destination = udp->GetIPAddr() + ":" + std::to_string(udp->GetFPort());
            line += "dnAdded\t" + Device->GetSerialNumber() + "\t" + std::to_string(Device->DevType()) +
                    "\t" + destination;
        } else {
            // Any action other than dnAdded is printed as dnRemoved.
            line += "dnRemoved\t" + Device->GetSerialNumber();
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    int64_t FStart;
};

// The device server as the output-devices window runs it: media created, switched on, a
// discovery every 5 s; the printer hears of every device until the server goes.
apps::TModules DeviceParts(const std::vector<int>& ACodes, int64_t AStart,
                           foundation::IPtr<TDevicePrinter>& APrinter) {
    // Both lambdas capture ACodes and APrinter by reference, so those must outlive the module; in
    // main they live until exit. Models are registered before the media are created and the server
    // is switched on, so devices found by the first discovery can use them.
    apps::TModule printer{"DevicePrinter",
                          [&ACodes, AStart, &APrinter] {
                              for (int code : ACodes)
                                  testsupport::RegisterTestModel(devices::TQVDeviceType(code));
                              APrinter =
                                  foundation::IPtr<TDevicePrinter>(foundation::Make<TDevicePrinter>(AStart));
                              devices::QVServer()->RegisterDeviceNotification(APrinter.get());
                              devices::CreateMedias();
                              devices::QVServer()->SetActive(true);
                          },
                          [&APrinter] { devices::QVServer()->UnregisterDeviceNotification(APrinter.get()); }};
    // The printer comes after the USB device stack, so it starts once that stack is running.
    return apps::parts::DeviceStack<apps::parts::dpUSB>() + apps::TModules{printer};
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    bool adapters = false, withDevices = false;
    std::vector<int> codes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HelpText, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--adapters") == 0)
            adapters = true;
        else if (std::strcmp(argv[i], "--devices") == 0)
            withDevices = true;
        else if (std::strcmp(argv[i], "--type-code") == 0 && i + 1 < argc) {
            int code = 0;
            // Codes outside 0-255 or text that is not a whole number end the run as bad usage.
            if (!foundation::WholeNumber(argv[++i], code) || code < 0 || code > 255) return Usage();
            codes.push_back(code);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            if (!foundation::WholeNumber(argv[++i], seconds)) return Usage();
        } else
            return Usage();
    }
    // --devices requires at least one --type-code, and codes without --devices are refused. For
    // example, "--devices" alone gives true == true, and "--type-code 5" alone gives false ==
    // false; --adapters cannot be combined with --devices.
    if (withDevices == codes.empty() || (withDevices && adapters)) return Usage();
    if (adapters) {
        try {
            // Returns before the Qt application exists; an error while starting the modules is
            // printed and gives exit code 1.
            return ListAdapters();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "discovery-demo: %s\n", e.what());
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    // Exceptions that reach the loop are printed, and the run goes on.
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "discovery-demo: %s\n", platform::ExceptionText(e).c_str());
    });
    const int64_t start = platform::Now();

    foundation::IPtr<TDevicePrinter> printer;
    apps::TModuleSet modules({apps::parts::PosixAdapters(),
                              apps::parts::PosixUdp(),
                              {"DNSSDRegistry", [] { devices::TDNSServices::CreateClass(2); },
                               [] { devices::TDNSServices::DestroyClass(); }}});
    // Created in both modes but enabled only with --devices.
    platform::TTimer discover(5000);
    if (withDevices) {
        modules.Start(DeviceParts(codes, start, printer));
        discover.OnTimer = [] { devices::QVServer()->SendDiscover(); };
        discover.SetEnabled(true);
    }
    // Only its address is used, to identify the notification registration.
    int listener = 0;
    if (!withDevices)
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
    // Browses for "_osc._udp" services in the "local" domain; results reach the printer registered
    // above.
    if (!withDevices) devices::TDNSServices::FindService("_osc._udp", "local");

    // The run ends when this timer quits the event loop after N seconds.
    platform::TTimer stop(seconds * 1000);
    stop.OnTimer = [] { QCoreApplication::quit(); };
    stop.SetEnabled(true);
    const int rc = app.exec();
    // The discovery timer is switched off after the loop ends; the module set, declared first, is
    // destroyed last.
    discover.SetEnabled(false);
    return rc;
}
