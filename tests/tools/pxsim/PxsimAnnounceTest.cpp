// pxsim's announcements following its device side, in a test host of its own (multicast DNS never
// leaves the two test hosts): the values it was given, a new network setting announced anew,
// silence through a restart or a signal and the announcement after it, DNS-SD switched off. A
// socket on the mDNS port of the other host sees every response and asks its questions there.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "osc/OSC.Method.h"
#include "osc/OSC.Utils.h"
#include "tests/support/NetNs.h"

using namespace testsupport;
using osc::IOSCMethod;
using osc::IPtr;

namespace {

using Clock = std::chrono::steady_clock;

IPtr<IOSCMethod> Method(const std::string& address, const std::string& types,
                        const std::vector<std::string>& values = {}) {
    IPtr<IOSCMethod> m = osc::CreateOSCMethod();
    m->FromFootprint({address, types});
    for (size_t i = 0; i < values.size(); ++i)
        m->getParameters(int32_t(i))->SetValue(values[i]);
    return m;
}

// Opened in the programs' test host: the mDNS socket, joined on its address, and one for OSC.
class TListener {
public:
    TListener(const TNetNs& ns, const std::string& address, const std::string& device) {
        TNetNs::TEnter enter(ns);
        in_addr local{};
        inet_pton(AF_INET, address.c_str(), &local);
        const int on = 1;
        FMdns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::setsockopt(FMdns, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(5353);
        Ok = ::bind(FMdns, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ip_mreq mreq{};
        inet_pton(AF_INET, "224.0.0.251", &mreq.imr_multiaddr);
        mreq.imr_interface = local;
        Ok = Ok && ::setsockopt(FMdns, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0 &&
             ::setsockopt(FMdns, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0;
        FOsc = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        FDevice.sin_family = AF_INET;
        inet_pton(AF_INET, device.c_str(), &FDevice.sin_addr);
        FDevice.sin_port = htons(9000);
    }
    ~TListener() {
        ::close(FMdns);
        ::close(FOsc);
    }

    // A question for the service type, as a querier on port 5353 asks it (answered by multicast).
    void Ask() {
        std::vector<uint8_t> q = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        for (const char* label : {"_osc", "_udp", "local"}) {
            q.push_back(uint8_t(strlen(label)));
            q.insert(q.end(), label, label + strlen(label));
        }
        q.insert(q.end(), {0, 0, 12, 0, 1});
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5353);
        inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
        ::sendto(FMdns, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next response (not a question) within ms, as text with its bytes; empty when none.
    std::string Response(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{FMdns, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<int64_t>(left, 0))) <= 0) return {};
            char buf[9000];
            const ssize_t n = ::recv(FMdns, buf, sizeof buf, 0);
            if (n >= 12 && (uint8_t(buf[2]) & 0x80)) return std::string(buf, size_t(n));
        }
    }
    // Responses until one holds text; false when none did within ms.
    bool ResponseWith(const std::string& text, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end)
            if (Response(100).find(text) != std::string::npos) return true;
        return false;
    }

    void Send(const IPtr<IOSCMethod>& m) {
        const auto b = m->AsOSCBytes();
        ::sendto(FOsc, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&FDevice), sizeof FDevice);
    }
    // The "/osc/info" answer's text and the address it came from; empty when none came.
    std::pair<std::string, std::string> Info(int ms = 1000) {
        Send(Method("/osc/info", ""));
        pollfd p{FOsc, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FOsc, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        std::string text;
        if (n > 0)
            osc::OSCDecodePacket(buf, size_t(n), [&](IOSCMethod* m) {
                if (m->GetOSCParameterCount() == 1) text = m->getParameters(0)->GetAsString();
            });
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        return {text, ip};
    }

    bool Ok = false;

private:
    int FMdns = -1;
    int FOsc = -1;
    sockaddr_in FDevice{};
};

struct PxsimAnnounce : ::testing::Test {
    std::unique_ptr<TNetNs> Us, Ns; // the programs' host and pxsim's
    std::string Address, Ours;
    std::filesystem::path Log;

    static void SetUpTestSuite() { osc::InstallOSCMethods(); }
    void SetUp() override {
        Us = std::make_unique<TNetNs>("lumacue-pxann-a-" + std::to_string(getpid()));
        Ns = std::make_unique<TNetNs>("lumacue-pxann-b-" + std::to_string(getpid()));
        if (!Us->Ok() || !Ns->Ok()) GTEST_SKIP() << "cannot create network namespaces (needs root)";
        Ours = TestNet() + "1";
        Address = TestNet() + "2";
        ASSERT_TRUE(JoinByVeth(*Us, "pxA", Ours + "/24", *Ns, "pxB", Address + "/24"));
        Log =
            std::filesystem::temp_directory_path() / ("pxsim-announce-" + std::to_string(getpid()) + ".log");
    }
    void TearDown() override { std::filesystem::remove(Log); }

    std::unique_ptr<TChild> Start(const std::string& options) {
        auto child = std::make_unique<TChild>(
            "exec " + Ns->Exec(PXSIM_PATH " --listen " + Address + ":9000 --mdns px " + options),
            Log.string());
        WaitForLog("pxsim listening on");
        return child;
    }
    bool WaitForLog(const std::string& text, int ms = 5000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (ReadFile(Log).find(text) == std::string::npos) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

} // namespace

TEST_F(PxsimAnnounce, ChosenValuesAreAnnouncedAndAnsweredFromTheAnnouncedAddress) {
    TListener peer(*Us, Ours, Address);
    ASSERT_TRUE(peer.Ok);
    auto px = Start("--devtype 6 --name Booth --hard-addr 0050C2AB --app-ver 2.0.1 --dev-ver 3.9.35 "
                    "--ip0 '192.168.7.20|255.255.255.0|0' --ip1 '2.0.0.20|255.0.0.0|1'");
    for (const char* txt :
         {"devtype=6", "name=Booth", "hard_addr=0050C2AB", "app_ver=2.0.1", "dev_ver=3.9.35",
          "ip0=192.168.7.20|255.255.255.0|0", "ip1=2.0.0.20|255.0.0.0|1"}) {
        peer.Ask();
        EXPECT_TRUE(peer.ResponseWith(txt, 2000)) << txt;
    }
    const auto [info, from] = peer.Info();
    EXPECT_EQ(info, "devtype=6;hard_addr=0050C2AB;dev_ver=3.9.35;app_ver=2.0.1;name=Booth;mem_state=0;"
                    "timestamp=0;flagsPassword=0;");
    EXPECT_EQ(from, Address);
}

// A new network setting is announced at once; a restart falls silent for its reboot time and then
// announces what it came back with.
TEST_F(PxsimAnnounce, NetInfoAndRestartAreAnnounced) {
    TListener peer(*Us, Ours, Address);
    ASSERT_TRUE(peer.Ok);
    auto px = Start("--reboot-ms 1500 --mem-state 3");
    ASSERT_TRUE(peer.ResponseWith("ip1=0.0.0.0|0.0.0.0|0", 3000)); // the first announcement
    peer.Send(Method("/osc/setNetInfo", "iiiiT", {"1", "167772165", "-16777216", "167772161"}));
    EXPECT_TRUE(peer.ResponseWith("ip1=10.0.0.5|255.0.0.0|10.0.0.1|1", 2000));

    peer.Send(Method("/osc/update", "fiib", {"1", "16", "4"})); // an image cut short: memory 1
    peer.Send(Method("/osc/restart", "i", {"1"}));
    ASSERT_TRUE(WaitForLog("reboot\n")) << ReadFile(Log);
    const auto down = Clock::now();
    while (peer.Response(0).size()) {
    } // what was under way before
    std::string heard;
    while (Clock::now() - down < std::chrono::milliseconds(1000) && heard.empty()) {
        peer.Ask();
        heard = peer.Response(200);
    }
    EXPECT_EQ(heard, "") << "answered while restarting";
    EXPECT_TRUE(peer.ResponseWith("mem_state=1", 3000));
    EXPECT_GE(Clock::now() - down, std::chrono::milliseconds(1400));
    EXPECT_TRUE(WaitForLog("up devtype=18;")) << ReadFile(Log);
    EXPECT_NE(peer.Info().first.find("mem_state=1"), std::string::npos);
}

// SIGUSR1 silences everything, OSC and mDNS, until the next one; with DNS-SD off nothing is
// announced while OSC still answers under the given name.
TEST_F(PxsimAnnounce, SilenceAndDnsSdOff) {
    TListener peer(*Us, Ours, Address);
    ASSERT_TRUE(peer.Ok);
    {
        auto px = Start("");
        ASSERT_TRUE(peer.ResponseWith("name=px", 3000));
        px->Signal(SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (peer.Response(0).size()) {
        }
        peer.Ask();
        EXPECT_EQ(peer.Response(500), "");
        EXPECT_EQ(peer.Info(300).first, "");
        px->Signal(SIGUSR1);
        EXPECT_TRUE(peer.ResponseWith("name=px", 2000)); // announced again on resuming
        EXPECT_NE(peer.Info().first, "");
    }
    auto quiet = Start("--no-mdns");
    while (peer.Response(300).size()) {
    } // the first one's goodbye
    peer.Ask();
    EXPECT_EQ(peer.Response(700), "");
    EXPECT_NE(peer.Info().first.find("name=px;"), std::string::npos);
}
