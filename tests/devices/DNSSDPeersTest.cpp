// Discovery against avahi, an independent responder, on test hosts joined by a veth pair: what
// our querier makes of its answers, and how Wireshark's dissector reads our queries. Our querier
// and every daemon run only inside the namespaces the test creates and removes.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/DNSSD.Services.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/AvahiHost.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"

using namespace devices;
using testsupport::Capture;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::TAvahiHost;
using testsupport::TChild;
using testsupport::TNetNs;

namespace {

// One notification as the callback received it, stamped with the virtual loop's time in
// milliseconds; the fields are read from the service at that moment, so later entries keep earlier
// values.
struct TSeen {
    int64_t At;
    TServiceAction Action;
    std::string Instance, Host, IP;
    uint16_t Port;
    TStringsData Strings;
};

// Each test runs in fresh namespaces named by the process id, so parallel runs on one machine
// don't share interfaces or files; discovery must be started only after the peer's publisher is
// ready.
class DNSSDPeers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"avahi-daemon", "avahi-publish-service", "dbus-daemon"})
            if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps installs it)";
        // The namespaces are created as fields, before SetUp runs; Ok() false means that failed,
        // and the test is skipped rather than failed.
        if (!Us.Ok() || !Peer.Ok())
            GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        // Our side gets address Net + "1" on lcA and the peer Net + "2" on lcB; the tests expect
        // the found IP to be Net + "2".
        ASSERT_TRUE(testsupport::JoinByVeth(Us, "lcA", Net + "1/24", Peer, "lcB", Net + "2/24"));
        std::filesystem::create_directories(Dir);
        // Installed before StartDiscovery, which opens the discovery sockets.
        platform::posix::InstallPosixUdp();
    }
    void TearDown() override {
        // Runs after every test, so the next test's CreateClass starts from no discovery state.
        TDNSServices::DestroyClass();
        std::filesystem::remove_all(Dir);
    }

    // Discovery as the programs start it, its sockets opened on our test host.
    void StartDiscovery() {
        // The guard lives to the end of the method, so CreateClass and FindService both open their
        // sockets inside our namespace.
        TNetNs::TEnter inside(Us);
        TDNSServices::CreateClass(2);
        // Every notification is appended with the loop time, which the silence and tick checks
        // below measure against.
        TDNSServices::AddNotifyServiceChange(this, [this](TServiceAction a, TDNSService& s) {
            Seen.push_back({loop.Now(), a, s.Instance(), s.HostName(), s.IP(), s.Port(), s.StringsList()});
        });
        TDNSServices::FindService("_osc._udp", "local");
    }

    // RealMs bounds the wall-clock wait, 30 s by default; callers wrap it in ASSERT_TRUE, so false
    // fails the test.
    bool RunUntil(const std::function<bool()>& Done, int RealMs = 30000) {
        return testsupport::RunVirtualUntil(loop, Done, RealMs);
    }
    // Scans from the back, so the newest entry of that action wins; nullptr when there is none.
    const TSeen* Last(TServiceAction A) const {
        for (auto it = Seen.rbegin(); it != Seen.rend(); ++it)
            if (it->Action == A) return &*it;
        return nullptr;
    }
    bool Has(TServiceAction A) const { return Last(A) != nullptr; }

    // Publisher gone: removed once no answer came for more than 15 s, at the first tick after.
    void ExpectRemovedAfterSilence(TAvahiHost& Avahi) {
        // The gap from the newest non-removal entry must be over 15000 and at most 18000 ms: a
        // last answer at 30000 allows removal from 30000 + 15001 = 45001 through 30000 + 18000 =
        // 48000, that is, one tick of 3 s after the time-out.
        Avahi.Unpublish();
        ASSERT_TRUE(RunUntil([&] { return Has(saRemoved); })) << Avahi.Log();
        const int64_t removedAt = Last(saRemoved)->At;
        int64_t lastAnswer = 0;
        for (const auto& s : Seen)
            if (s.Action != saRemoved) lastAnswer = s.At;
        EXPECT_GT(removedAt - lastAnswer, 15000);
        EXPECT_LE(removedAt - lastAnswer, 18000);
        EXPECT_EQ(TDNSServices::getServicesCount(""), 0);
    }

    platform::testing::TVirtualLoop loop;
    // The process id in each name keeps concurrent test processes from colliding.
    TNetNs Us{"lumacue-sa-" + std::to_string(::getpid())};
    TNetNs Peer{"lumacue-sb-" + std::to_string(::getpid())};
    const std::string Net = testsupport::TestNet();
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("lumacue-dnssd-" + std::to_string(::getpid()));
    std::vector<TSeen> Seen;
};

} // namespace

TEST_F(DNSSDPeers, AvahiPublisherAddedRedetectedChangedRemoved) {
    // tshark is optional: without it the discovery checks still run, and the test skips only at
    // the byte checks.
    const bool haveTshark = HaveProgram("tshark");
    std::unique_ptr<TChild> capture;
    if (haveTshark) {
        // Only packets from our own address are captured, so every line read back is one of our
        // queries.
        capture = std::make_unique<TChild>(Us.Exec("tshark -i lcA -f 'udp port 5353 and src host " + Net +
                                                   "1' -w " + (Dir / "q.pcap").string()),
                                           Dir / "tshark.log");
        // Waits until tshark reports that capture began, so the first query is not lost.
        ASSERT_TRUE(RunUntil(
            [&] { return ReadFile(Dir / "tshark.log").find("Capture started") != std::string::npos; },
            20000));
    }
    TAvahiHost avahi(Peer, Dir, "unit7", "lcB");
    ASSERT_TRUE(avahi.Ready()) << avahi.Log();
    // The quoted 'name=Unit 7' stays one TXT string, and flag without "=" must come back with an
    // empty value.
    avahi.Publish("unit7", 8123, "hard_addr=0A1B devtype=18 'name=Unit 7' flag");
    // Taken before discovery starts, so the tick count below covers every query sent.
    const int64_t start = loop.Now();
    StartDiscovery();

    ASSERT_TRUE(RunUntil([&] { return Has(saAdded); })) << avahi.Log();
    const TSeen added = *Last(saAdded);
    EXPECT_EQ(added.Instance, "unit7");
    EXPECT_EQ(added.Host, "unit7.local");
    EXPECT_EQ(added.IP, Net + "2");
    EXPECT_EQ(added.Port, 8123);
    EXPECT_EQ(added.Strings,
              (TStringsData{{"hard_addr", "0A1B"}, {"devtype", "18"}, {"name", "Unit 7"}, {"flag", ""}}));
    ASSERT_TRUE(RunUntil([&] { return Has(saRedetected); })) << avahi.Log();

    // Republishing changes only devtype, at index 1, which must raise saChanged with the TXT order
    // kept.
    avahi.Publish("unit7", 8123, "hard_addr=0A1B devtype=19 'name=Unit 7' flag");
    ASSERT_TRUE(RunUntil([&] { return Has(saChanged); })) << avahi.Log();
    EXPECT_EQ(Last(saChanged)->Strings.at(1), (TStringPair{"devtype", "19"}));
    EXPECT_EQ(Last(saChanged)->IP, Net + "2");

    ExpectRemovedAfterSilence(avahi);
    if (!haveTshark) GTEST_SKIP() << "tshark is not installed: the query bytes were not checked";

    // Elapsed time divided by the 3000 ms tick: for 51000 ms elapsed, ticks is 17, and 17 to 19
    // captured queries pass.
    const int64_t ticks = (loop.Now() - start) / 3000;
    // Spends 500 ms of real time so the last query is written before capture stops.
    RunUntil([] { return false; }, 500); // the last query reaches the capture
    capture->Stop();
    const std::string fields =
        Capture("tshark -r " + (Dir / "q.pcap").string() +
                " -T fields -E separator=, -e ip.ttl -e udp.srcport -e dns.flags.response"
                " -e dns.qry.name -e dns.qry.type -e dns.qry.class -e dns.qry.qu");
    std::vector<std::string> lines;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("Running as", 0) != 0) lines.push_back(line);
    // One query at the start and one per tick, from our one address.
    EXPECT_GE(int64_t(lines.size()), ticks);
    EXPECT_LE(int64_t(lines.size()), ticks + 2);
    for (const auto& line : lines)
        EXPECT_EQ(line, "1,5353,0,_osc._udp.local,12,0x0001,0");
    // Frames that tshark marks malformed or warns on would print their numbers; only its banner
    // line may appear.
    EXPECT_EQ(Capture("tshark -r " + (Dir / "q.pcap").string() +
                      " -Y '_ws.malformed || _ws.expert.severity >= warning'"
                      " -T fields -e frame.number"),
              "Running as user \"root\" and group \"root\". This could be dangerous.\n");
}

// The desktop case: an avahi daemon of our own test host holds port 5353 as well.
TEST_F(DNSSDPeers, BesideAnAvahiDaemonOnOurHost) {
    // Both the daemon and our querier use port 5353 on our host; answers must still reach
    // discovery.
    TAvahiHost ours(Us, Dir, "desk", "lcA");
    ASSERT_TRUE(ours.Ready()) << ours.Log();
    TAvahiHost avahi(Peer, Dir, "unit7", "lcB");
    ASSERT_TRUE(avahi.Ready()) << avahi.Log();
    avahi.Publish("unit7", 8123, "devtype=18");
    StartDiscovery();

    ASSERT_TRUE(RunUntil([&] { return Has(saRedetected); })) << avahi.Log() << ours.Log();
    EXPECT_EQ(Last(saAdded)->IP, Net + "2");
    EXPECT_EQ(Last(saAdded)->Strings, (TStringsData{{"devtype", "18"}}));
    ExpectRemovedAfterSilence(avahi);
}

namespace {

// Drops empty lines and tshark's "Running as" banner, so an empty result means tshark printed
// nothing else.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("Running as", 0) != 0) lines.push_back(line);
    return lines;
}

} // namespace

// pxsim's responder checked by avahi (a browser resolving it) and by Wireshark (every packet it
// sent well formed), and found by our discovery: two controllers, silence, a change and goodbye.
TEST_F(DNSSDPeers, PxsimAnnouncesItself) {
    for (const char* p : {"avahi-browse", "tshark"})
        if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps installs it)";
    // A second address for the second instance: px-k is expected at Net + (k + 1), so px-2 at Net
    // + "3".
    ASSERT_EQ(testsupport::Run("ip -n " + Peer.Name() + " addr add " + Net + "3/24 dev lcB"), 0);
    // Captures on the peer side everything not from our address, that is, pxsim's own packets.
    TChild capture(Peer.Exec("tshark -i lcB -f 'udp port 5353 and not src host " + Net + "1' -w " +
                             (Dir / "px.pcap").string()),
                   Dir / "tshark.log");
    ASSERT_TRUE(RunUntil(
        [&] { return ReadFile(Dir / "tshark.log").find("Capture started") != std::string::npos; }, 20000));
    TAvahiHost desk(Us, Dir, "desk", "lcA");
    ASSERT_TRUE(desk.Ready()) << desk.Log();
    // With exec, the shell becomes pxsim, so the signals sent below reach pxsim itself.
    auto pxsim = std::make_unique<TChild>(
        "exec " + Peer.Exec(PXSIM_PATH " --listen " + Net + "2:9000 --mdns px --count 2"), Dir / "pxsim.log");
    // px-2 is announced last, so this line means both instances are up.
    ASSERT_TRUE(RunUntil([&] {
        return ReadFile(Dir / "pxsim.log").find("announcing px-2") != std::string::npos;
    })) << ReadFile(Dir / "pxsim.log");

    // avahi resolves both: "=;lcA;IPv4;px-1;_osc._udp;local;px-1.local;ADDRESS;9000;"k=v" ..."
    const std::string browse =
        Capture("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (Dir / "desk" / "bus").string() + " " +
                Us.Exec("avahi-browse -rpt _osc._udp"));
    for (int k : {1, 2}) {
        const std::string n = std::to_string(k);
        EXPECT_NE(browse.find("=;lcA;IPv4;px-" + n + ";_osc._udp;local;px-" + n + ".local;" + Net +
                              std::to_string(k + 1) + ";9000;"),
                  std::string::npos)
            << browse;
    }
    EXPECT_NE(browse.find("\"devtype=18\""), std::string::npos) << browse;

    StartDiscovery();
    // Waits for both instances before reading px-1's details.
    ASSERT_TRUE(RunUntil([&] { return TDNSServices::getServicesCount("_osc._udp") == 2; }));
    const TDNSService* px1 = TDNSServices::getService("px-1", "local", "_osc._udp");
    ASSERT_NE(px1, nullptr);
    EXPECT_EQ(px1->IP(), Net + "2");
    EXPECT_EQ(px1->Port(), 9000);
    std::vector<std::string> keys;
    for (const auto& p : px1->StringsList())
        keys.push_back(p.Field);
    EXPECT_EQ(keys, (std::vector<std::string>{"hard_addr", "devtype", "dev_ver", "app_ver", "name",
                                              "mem_state", "timestamp", "flagsPassword", "ip0", "ip1"}));
    EXPECT_EQ(px1->getStringValue("devtype"), "18");

    // SIGUSR2 makes pxsim announce a changed value; px-2's timestamp becomes "1".
    pxsim->Signal(SIGUSR2); // a changed value is announced
    ASSERT_TRUE(RunUntil([&] { return Has(saChanged); }));
    EXPECT_EQ(TDNSServices::getService("px-2", "local", "_osc._udp")->getStringValue("timestamp"), "1");

    // The first SIGUSR1 silences pxsim and the second resumes it; Seen is cleared in between so
    // that Has(saAdded) counts only the return.
    pxsim->Signal(SIGUSR1); // silent: both go by the time-out
    ASSERT_TRUE(RunUntil([&] { return TDNSServices::getServicesCount("") == 0; }));
    Seen.clear();
    pxsim->Signal(SIGUSR1); // back
    ASSERT_TRUE(RunUntil([&] { return TDNSServices::getServicesCount("") == 2; }));
    EXPECT_TRUE(Has(saAdded));

    // Stopping pxsim sends its goodbye; the 500 ms wait lets the capture record it.
    pxsim->Stop(); // goodbye
    RunUntil([] { return false; }, 500);
    capture.Stop();
    const std::string pcap = (Dir / "px.pcap").string();
    EXPECT_EQ(Lines(Capture("tshark -r " + pcap + " -Y '_ws.malformed || _ws.expert.severity >= warning'")),
              std::vector<std::string>{});
    // The goodbye: each of the two withdraws its four records.
    EXPECT_EQ(Lines(Capture("tshark -r " + pcap +
                            " -Y 'dns.flags.response == 1 && dns.resp.ttl == 0'"
                            " -T fields -e dns.count.answers"))
                  .size(),
              2u);
}
