// An avahi daemon on a test host, on a private bus of its own, and services it publishes: the
// independent DNS-SD peer of the discovery tests. It runs only inside the test's namespaces.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"

namespace testsupport {

// The daemon's configuration on a test host: one link, IPv4, nothing published but services.
inline void WriteAvahiConf(const std::filesystem::path& AFile, const std::string& Host,
                           const std::string& Link, bool Dbus) {
    std::ofstream(AFile)
        << "[server]\nhost-name=" << Host << "\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
        << "allow-interfaces=" << Link << "\nenable-dbus=" << (Dbus ? "yes" : "no") << "\n"
        << "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
}

// The daemon on Ns with a /run of its own; Mounts (shell commands ending in " && ") run before it,
// inside the same private mounts.
inline std::string AvahiDaemonCmd(const TNetNs& Ns, const std::filesystem::path& Conf,
                                  const std::string& Mounts = "") {
    return Ns.Exec("sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && " + Mounts +
                   "exec avahi-daemon -f " + Conf.string() +
                   " --no-chroot --no-drop-root --no-proc-title --no-rlimits'");
}

// An avahi daemon on a test host, on a private bus of its own, with /run its own too.
class TAvahiHost {
public:
    TAvahiHost(const TNetNs& Ns, const std::filesystem::path& Dir, const std::string& Host,
               const std::string& Link)
        : FNs(Ns), FDir(Dir / Host) {
        std::filesystem::create_directories(FDir);
        WriteAvahiConf(FDir / "avahi-daemon.conf", Host, Link, true);
        FBus = "unix:path=" + (FDir / "bus").string();
        FDbus = std::make_unique<TChild>("exec dbus-daemon --session --nofork --address=" + FBus,
                                         FDir / "dbus.log");
        Wait([&] { return std::filesystem::exists(FDir / "bus"); });
        FDaemon = std::make_unique<TChild>(Env() + AvahiDaemonCmd(Ns, FDir / "avahi-daemon.conf"),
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

// An avahi daemon on a test host without a bus, publishing one static "_osc._udp" service named
// after the host (the instance a device takes from its host name) with the given TXT records; its
// configuration, services folder and /run are its own.
class TAvahiStaticHost {
public:
    TAvahiStaticHost(const TNetNs& Ns, const std::filesystem::path& Dir, const std::string& Host,
                     const std::string& Link, uint16_t Port, const std::vector<std::string>& Txt)
        : FDir(Dir / Host) {
        std::filesystem::create_directories(FDir / "services");
        WriteAvahiConf(FDir / "avahi-daemon.conf", Host, Link, false);
        std::ofstream service(FDir / "services" / "osc.service");
        service << "<?xml version=\"1.0\" standalone='no'?>\n"
                << "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
                << "<service-group><name replace-wildcards=\"yes\">%h</name><service><type>_osc._udp</type>"
                << "<port>" << Port << "</port>";
        for (const auto& t : Txt)
            service << "<txt-record>" << t << "</txt-record>";
        service << "</service></service-group>\n";
        service.close();
        FDaemon = std::make_unique<TChild>(
            AvahiDaemonCmd(Ns, FDir / "avahi-daemon.conf",
                           "mount --bind " + (FDir / "services").string() + " /etc/avahi/services && "),
            FDir / "avahi.log");
    }

    std::string Log() const { return ReadFile(FDir / "avahi.log"); }
    // The daemon has read the service and announces it.
    bool Established() const { return Log().find("successfully established") != std::string::npos; }

private:
    std::filesystem::path FDir;
    std::unique_ptr<TChild> FDaemon;
};

} // namespace testsupport
