// An avahi daemon on a test host, on a private bus of its own, and services it publishes: the
// independent DNS-SD peer of the discovery tests. It runs only inside the test's namespaces.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/NetNs.h"

namespace testsupport {

// An avahi daemon on a test host, on a private bus of its own, with /run its own too.
class TAvahiHost {
public:
    TAvahiHost(const TNetNs& Ns, const std::filesystem::path& Dir, const std::string& Host,
               const std::string& Link)
        : FNs(Ns), FDir(Dir / Host) {
        std::filesystem::create_directories(FDir);
        std::ofstream(FDir / "avahi-daemon.conf")
            << "[server]\nhost-name=" << Host << "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
            << "allow-interfaces=" << Link << "\nenable-dbus=yes\n"
            << "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        FBus = "unix:path=" + (FDir / "bus").string();
        FDbus = std::make_unique<TChild>("exec dbus-daemon --session --nofork --address=" + FBus,
                                         FDir / "dbus.log");
        Wait([&] { return std::filesystem::exists(FDir / "bus"); });
        FDaemon = std::make_unique<TChild>(
            Env() +
                Ns.Exec(
                    "sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && exec avahi-daemon -f " +
                    (FDir / "avahi-daemon.conf").string() +
                    " --no-chroot --no-drop-root --no-proc-title --no-rlimits'"),
            FDir / "avahi.log");
        FReady = Wait([&] {
            return ReadFile(FDir / "avahi.log").find("Server startup complete") != std::string::npos;
        });
    }
    ~TAvahiHost() {
        FPublisher.reset();
        FDaemon.reset();
        FDbus.reset();
    }

    bool Ready() const { return FReady; }
    std::string Log() const { return ReadFile(FDir / "avahi.log") + ReadFile(FDir / "dbus.log"); }
    // Publishes instance Name of "_osc._udp" with the TXT strings, replacing what was published.
    void Publish(const std::string& Name, uint16_t Port, const std::string& Txt) {
        FPublisher.reset();
        FPublisher =
            std::make_unique<TChild>(Env() + FNs.Exec("avahi-publish-service " + Name + " _osc._udp " +
                                                      std::to_string(Port) + " " + Txt),
                                     FDir / "publish.log");
    }
    void Unpublish() { FPublisher.reset(); }

private:
    std::string Env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + FBus + " "; }
    static bool Wait(const std::function<bool()>& Done) {
        for (int i = 0; i < 2000; ++i) {
            if (Done()) return true;
            ::usleep(10000);
        }
        return false;
    }

    const TNetNs& FNs;
    std::filesystem::path FDir;
    std::string FBus;
    bool FReady = false;
    std::unique_ptr<TChild> FDbus, FDaemon, FPublisher;
};

} // namespace testsupport
