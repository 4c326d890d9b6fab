// Our transports checked by independent OSC peers: liblo's oscdump and oscsend, and Wireshark's
// OSC dissector. Everything runs in network namespaces the test makes and removes.
#include "osc/OSC.Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "osc/OSC.Method.h"
#include "osc/OSC.ServerList.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"

using namespace osc;
using foundation::Supports;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::Capture;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;
using testsupport::WaitFor;

namespace {

// The process id keeps the namespace names and the temporary directory of concurrent test
// processes apart.
std::string Suffix() {
    return std::to_string(::getpid());
}

IPtr<IOSCMethod> FloatMethod(const std::string& Address, float Value) {
    auto m = CreateOSCMethod();
    m->FromFootprint({Address, "f"});
    m->getParameters(0)->SetAsFloat(Value);
    return m;
}

class OSCPeers : public ::testing::Test {
protected:
    // Installs UDP support, methods, the server list and the servers in that order, then makes a
    // per-process temporary directory for logs and captures.
    OSCPeers() {
        platform::posix::InstallPosixUdp();
        InstallOSCMethods();
        InstallOSCServerList();
        InstallOSCServers();
        FDir = std::filesystem::temp_directory_path() / ("lumacue-oscpeers-" + Suffix());
        std::filesystem::create_directories(FDir);
        Receiver = CreateOSCMethodReceiverDefault();
    }
    // Releases the receiver first, then finalizes servers before the server list, which is the
    // reverse of the install order, and finally removes the directory.
    ~OSCPeers() override {
        Receiver.reset();
        FinalizeOSCServers();
        FinalizeOSCServerList();
        std::filesystem::remove_all(FDir);
    }
    void SetUp() override {
        // Both liblo tools are needed by every test here, so a missing one skips the test.
        if (!HaveProgram("oscdump") || !HaveProgram("oscsend"))
            GTEST_SKIP() << "liblo-tools is not installed (scripts/install-deps installs it)";
    }

    // Records "address value" of every method the receiver expects.
    void Expect(const std::string& Address) {
        // The footprint takes one float. Each call records the address and value, such as "/x/y
        // 3.5".
        Receiver->AddOSCMethod(TOSCMethodFootprint{Address, "f"}, [this](IOSCServer*, IOSCMethod* m) {
            std::ostringstream s;
            s << m->GetOSCMethodAddress() << " " << m->getParameters(0)->GetAsFloat();
            Heard.push_back(s.str());
        });
    }
    // Posted datagrams run (the transports dispatch them as they arrive) while virtual time moves.
    bool Until(const std::function<bool()>& Done, int LimitMs = 5000) {
        return WaitFor(
            [&] {
                // Each poll moves virtual time by 5 ms, so posted work runs between checks of
                // `Done`.
                Loop.Advance(5);
                return Done();
            },
            LimitMs);
    }
    // Polls `ss` inside the namespace for up to 10 s until a UDP socket listens on the port.
    bool Listening(const TNetNs& Ns, uint16_t Port) {
        return WaitFor(
            [&] {
                return Capture(Ns.Exec("ss -Hlun sport = :" + std::to_string(Port)))
                           .find(std::to_string(Port)) != std::string::npos;
            },
            10000);
    }

    platform::testing::TVirtualLoop Loop;
    std::filesystem::path FDir;
    IPtr<IOSCMethodReceiverDefault> Receiver;
    std::vector<std::string> Heard;
};

} // namespace

TEST_F(OSCPeers, LibloAndWiresharkReadWhatWeSendAndWeReadLiblo) {
    // Ports that no dissector claims (9200 would be read as WSP), so that tshark's OSC heuristic decides.
    TNetNs ns("lumacue-osc-" + Suffix());
    if (!ns.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
    const bool tshark = HaveProgram("tshark");
    const auto dumpLog = FDir / "oscdump.log", pcap = FDir / "osc.pcap", captureLog = FDir / "tshark.log";
    // oscdump listens on 47100 inside the namespace and writes what it hears to the log file.
    TChild dump(ns.Exec("oscdump -L 47100"), dumpLog);
    ASSERT_TRUE(Listening(ns, 47100)) << ReadFile(dumpLog);
    std::unique_ptr<TChild> capture;
    if (tshark) {
        // Two packets are expected at 47100: the foreign-port announcement and the bundle. The
        // capture stops after those two, or after 30 s.
        capture = std::make_unique<TChild>(
            ns.Exec("tshark -i lo -f 'udp dst port 47100' -c 2 -a duration:30 -w " + pcap.string()),
            captureLog);
        // Capturing starts only once tshark reports it, so no sent packet can be missed.
        ASSERT_TRUE(
            WaitFor([&] { return ReadFile(captureLog).find("Capture started") != std::string::npos; }, 20000))
            << ReadFile(captureLog);
    }

    Expect("/x/y");
    auto t = Supports<IOSCServer_UDP>(CreateOSCServer_UDP(nullptr));
    t->AddReceiver(Receiver.get());
    // The foreign port is set before the address, so the announcement made by `SetUDP` goes to
    // 47100.
    t->SetFPort(47100);
    {
        // The socket that `SetUDP` opens inside this scope belongs to the namespace.
        TNetNs::TEnter inside(ns);
        // The transport listens on 47200 and sends to oscdump on 47100.
        t->SetUDP(47200, 47100, "127.0.0.1");
    }
    EXPECT_TRUE(t->SendBundle({FloatMethod("/dmx/ch/7", 200.5f)}, 1));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dumpLog).find("/dmx/ch/7") != std::string::npos; }))
        << ReadFile(dumpLog);
    const std::string dumped = ReadFile(dumpLog);
    // The announcement carries the local port as an int.
    EXPECT_THAT(dumped, HasSubstr("/osc/fport i 47200"));
    EXPECT_THAT(dumped, HasSubstr("/dmx/ch/7 f 200.5"));

    // A float to our local port must come back through the receiver.
    ASSERT_EQ(testsupport::Run(ns.Exec("oscsend 127.0.0.1 47200 /x/y f 3.5")), 0);
    ASSERT_TRUE(Until([&] { return !Heard.empty(); })) << "oscsend did not reach us";
    EXPECT_EQ(Heard, std::vector<std::string>{"/x/y 3.5"});

    if (!tshark) GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
    // Waits until tshark has taken its two packets and exited.
    ASSERT_TRUE(capture->Wait(20000)) << ReadFile(captureLog);
    // OSC over UDP has no port of its own: the dissector finds it by its heuristic only.
    const std::string fields = Capture("tshark -r " + pcap.string() +
                                       " --enable-heuristic osc_udp -T fields -e osc.message.header.path"
                                       " -e osc.message.float");
    // The announcement carries an int, so its float field is empty.
    EXPECT_THAT(fields, HasSubstr("/osc/fport\t\n")) << fields;
    EXPECT_THAT(fields, HasSubstr("/dmx/ch/7\t200.5\n")) << fields;
    t->RemoveReceiver(Receiver.get());
}

TEST_F(OSCPeers, MulticastReachesAnotherHostAndComesFromItButNeverBackToUs) {
    // Two test hosts joined by a veth pair; the addresses and the group exist only inside them.
    TNetNs us("lumacue-oma-" + Suffix()), peer("lumacue-omb-" + Suffix());
    if (!us.Ok() || !peer.Ok()) GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
    // The third octet runs from 1 to 250. For example, pid 1000 gives "10.254.1.".
    const std::string net = "10.254." + std::to_string(::getpid() % 250 + 1) + ".";
    // Links the two namespaces with a veth pair, addresses each end, and routes the multicast
    // range over it on both sides.
    for (const std::string& cmd :
         {"ip -n " + us.Name() + " link add loA type veth peer name loB netns " + peer.Name(),
          "ip -n " + us.Name() + " addr add " + net + "1/24 dev loA",
          "ip -n " + peer.Name() + " addr add " + net + "2/24 dev loB",
          "ip -n " + us.Name() + " link set loA up", "ip -n " + peer.Name() + " link set loB up",
          "ip -n " + us.Name() + " route add 224.0.0.0/4 dev loA",
          "ip -n " + peer.Name() + " route add 224.0.0.0/4 dev loB"})
        ASSERT_EQ(testsupport::Run(cmd), 0) << cmd;
    const std::string group = "239.255.12.7";

    const auto dumpLog = FDir / "oscdump-mcast.log";
    // oscdump in the peer namespace joins the group on 47300.
    TChild dump(peer.Exec("oscdump -L osc.udp://" + group + ":47300"), dumpLog);
    ASSERT_TRUE(Listening(peer, 47300)) << ReadFile(dumpLog);

    Expect("/m/c");
    auto t = Supports<IOSCServer_MCast>(CreateOSCServer_MCast(nullptr));
    t->AddReceiver(Receiver.get());
    {
        TNetNs::TEnter inside(us);
        // The bound address, the group and the port are all set inside our namespace, so the
        // multicast sockets are made there.
        t->SetBoundIP(net + "1");
        t->SetMCastGroup(group);
        t->SetPort(47300);
    }
    ASSERT_FALSE(OSCOpenGroups().empty());
    // The peer's membership report may still be on its way: send until it hears.
    ASSERT_TRUE(WaitFor([&] {
        // Each poll sends again until oscdump logs the value.
        EXPECT_TRUE(t->SendMethod(FloatMethod("/m/c", 1.5f).get()));
        return ReadFile(dumpLog).find("/m/c f 1.5") != std::string::npos;
    })) << ReadFile(dumpLog);

    ASSERT_EQ(testsupport::Run(peer.Exec("oscsend osc.udp://" + group + ":47300 /m/c f 2.5")), 0);
    ASSERT_TRUE(Until([&] { return !Heard.empty(); })) << "the peer's multicast did not reach us";
    // Gives any echo of our own 1.5 sends time to arrive before the final check.
    testsupport::Pump(100);
    Loop.Advance(5);
    EXPECT_EQ(Heard, std::vector<std::string>{"/m/c 2.5"}); // none of our own 1.5s
    t->RemoveReceiver(Receiver.get());
}
