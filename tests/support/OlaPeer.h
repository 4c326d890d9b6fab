// OLA's daemon as a peer on a test host: its own configuration folder with one plugin switched on,
// run as nobody (it refuses root), and read back through its HTTP interface.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/NetNs.h"

namespace testsupport {

// A GET on loopback inside Ns; the body, or empty when nothing answers.
inline std::string HttpGet(const TNetNs& Ns, uint16_t Port, const std::string& Path) {
    int fd;
    {
        TNetNs::TEnter inside(Ns);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return {};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(Port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        const std::string req = "GET " + Path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                reply.append(buf, size_t(n));
        }
    }
    ::close(fd);
    const size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The 512 values of an OLA universe from the daemon's JSON ({"dmx": [v, ...], ...}).
inline std::vector<int> OlaValues(const std::string& Json) {
    std::vector<int> v;
    const size_t open = Json.find('[', Json.find("\"dmx\""));
    const size_t close = Json.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return v;
    std::istringstream in(Json.substr(open + 1, close - open - 1));
    for (std::string item; std::getline(in, item, ',');)
        v.push_back(std::atoi(item.c_str()));
    return v;
}

inline bool HaveOla() {
    return HaveProgram("olad") && HaveProgram("ola_patch") && HaveProgram("ola_dev_info") &&
           HaveProgram("setpriv");
}

// olad in Ns with only APlugin ("artnet", "e131") on, configured by APluginConf, its files in ADir
// (made, and given to nobody). Running once its HTTP interface answers (see Ready).
class TOlad {
public:
    TOlad(const TNetNs& Ns, const std::filesystem::path& ADir, const std::string& APlugin,
          const std::string& APluginConf)
        : FNs(Ns), FDir(ADir) {
        static const char* const plugins[] = {
            "artnet",    "dummy",    "e131",    "espnet",           "ftdidmx", "gpio",     "karate",
            "kinet",     "milinst",  "opendmx", "openpixelcontrol", "osc",     "pathport", "renard",
            "sandnet",   "shownet",  "spi",     "stageprofi",       "uartdmx", "usbdmx",   "usbserial",
            "dmx4linux", "nanoleaf", "usbpro"};
        const auto conf = FDir / "ola";
        std::filesystem::create_directories(conf);
        for (const char* p : plugins)
            if (p != APlugin)
                std::ofstream(conf / ("ola-" + std::string(p) + ".conf")) << "enabled = false\n";
        std::ofstream(conf / ("ola-" + APlugin + ".conf")) << "enabled = true\n" << APluginConf;
        Run("chown -R nobody " + FDir.string());
        FChild = std::make_unique<TChild>(
            Ns.Exec("setpriv --reuid=nobody --regid=nogroup --clear-groups olad -c " + conf.string() +
                    " --no-register-with-dns-sd -l 3"),
            (FDir / "olad.log").string());
    }

    bool Ready(int WithinMs = 20000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WithinMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!HttpGet(FNs, 9090, "/get_dmx?u=0").empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Log() const { return ReadFile(FDir / "olad.log"); }

    // The id of the daemon's device whose description holds AKind (": ArtNet", ": E1.31"); empty when none.
    std::string Device(const std::string& AKind) const {
        const std::string devices = Capture(FNs.Exec("ola_dev_info"));
        const size_t at = devices.find(AKind);
        if (at == std::string::npos) return {};
        const size_t space = devices.rfind(' ', at);
        return devices.substr(space + 1, at - space - 1);
    }
    // Patches the device's input port APort (what the daemon receives from the network) to AUniverse.
    bool PatchInput(const std::string& ADevice, int APort, int AUniverse) const {
        return Run(FNs.Exec("ola_patch -d " + ADevice + " -p " + std::to_string(APort) + " -i -u " +
                            std::to_string(AUniverse))) == 0;
    }
    std::vector<int> Values(int AUniverse) const {
        return OlaValues(HttpGet(FNs, 9090, "/get_dmx?u=" + std::to_string(AUniverse)));
    }

private:
    const TNetNs& FNs;
    std::filesystem::path FDir;
    std::unique_ptr<TChild> FChild;
};

} // namespace testsupport
