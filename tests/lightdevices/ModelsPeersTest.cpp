// The PX-40 model against pxsim over real sockets, each run on test hosts of its own (network
// namespaces the test creates and removes): on loopback, and discovered by DNS-SD across a veth.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/Loop.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/AvahiHost.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"

using namespace lightdevices;
using dmx::IDMXInterface;
using foundation::Supports;
using testsupport::Capture;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;

namespace {

// The search resumes one character past each match, so overlapping matches count: "aaa" with "aa"
// gives 2. An empty What matches at every position, giving Text.size()+1.
size_t Count(const std::string& Text, const std::string& What) {
    size_t n = 0;
    for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
        ++n;
    return n;
}

// Each test gets two network namespaces and a log directory, all named by the process id so
// concurrent runs do not collide. It also gets a virtual loop and a device stack built in SetUp
// and destroyed in TearDown.
class ModelsPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP still runs TearDown, which sees the empty Stack and returns before undoing
        // what was never set up.
        if (!Us.Ok() || !Peer.Ok())
            GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        std::filesystem::create_directories(Dir);
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        // The POSIX UDP backend is installed before the stack is built.
        platform::posix::InstallPosixUdp();
        Stack.emplace();
    }
    void TearDown() override {
        // An empty Stack means SetUp skipped before installing the handler or creating Dir, so
        // there is nothing to undo.
        if (!Stack) return;
        {
            // The devices and their sockets go on our test host (the rest of the stack opens none).
            TNetNs::TEnter inside(Us);
            // The active interface is cleared first, then the stack is destroyed, both while still
            // inside Us.
            if (auto* o = dmx::DMXOutput()) o->SetActiveDMXInterface(nullptr);
            Stack.reset();
        }
        platform::SetExceptionHandler({});
        std::filesystem::remove_all(Dir);
        // The handler collects errors raised during the test and the teardown. Any one fails the
        // test, and the first is shown.
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    // Drives the virtual loop until Done holds or the RealMs limit passes, and returns whether
    // Done held. The default limit is 10000.
    bool RunUntil(const std::function<bool()>& Done, int RealMs = 10000) {
        return testsupport::RunVirtualUntil(Loop, Done, RealMs);
    }
    // The log is reread on every call, so polling with PxsimSays sees lines written since the last
    // check.
    std::string PxsimLog() const { return ReadFile(Dir / "pxsim.log"); }
    bool PxsimSays(const std::string& What) const { return PxsimLog().find(What) != std::string::npos; }

    platform::testing::TVirtualLoop Loop;
    TNetNs Us{"lumacue-ma-" + std::to_string(::getpid())};
    TNetNs Peer{"lumacue-mb-" + std::to_string(::getpid())};
    const std::string Net = testsupport::TestNet();
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("lumacue-models-" + std::to_string(::getpid()));
    std::vector<std::string> Errors;
    // Held in an optional so SetUp builds it only after the handler and UDP backend, and TearDown
    // can destroy it inside Us.
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsRegistry>> Stack;
};

} // namespace

// pxsim answers from 127.0.0.2 on our own test host: the report makes a PX-40, activating its
// output tells pxsim where to report, and a change comes back as an acknowledgement only.
TEST_F(ModelsPeers, PX40OutputAgainstPxsimOnLoopback) {
    platform::testing::TFakeAdapters adapters{{{"lo", 1, {{"127.0.0.1", "255.0.0.0"}}}}};
    // "exec" makes the child process pxsim itself, with its output in pxsim.log. mDNS is off
    // because the service record is supplied by hand below.
    TChild pxsim("exec " + Us.Exec(PXSIM_PATH " --listen 127.0.0.2:9000 --no-mdns --verbose"),
                 Dir / "pxsim.log");
    // Nothing is sent until pxsim reports that it is listening.
    ASSERT_TRUE(RunUntil([&] { return PxsimSays("pxsim listening on"); })) << PxsimLog();

    // From here the calling thread is in Us, so sockets the stack opens belong to the test host.
    TNetNs::TEnter inside(Us);
    devices::CreateMedias();
    // A DNS-SD record for pxsim's address and port is built here. Its TXT keys give the hardware
    // address, devtype 18, name and first interface. It is handed straight to the Ethernet medium
    // with no DNS-SD client involved.
    devices::TDNSService s(
        "sim", "_osc._udp", "local", "sim.local", 9000, "127.0.0.2",
        {{"hard_addr", "7F000002"}, {"devtype", "18"}, {"name", "Sim"}, {"ip0", "127.0.0.2|255.0.0.0|1"}});
    devices::TQVMediaEthernet::Current()->ServiceChanged(devices::saAdded, s);
    // The record yields exactly one output.
    ASSERT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 1);
    auto intf = Supports<IDMXInterface>(dmx::DMXOutput()->getDMXInterface(0));
    ASSERT_TRUE(intf);
    std::vector<std::pair<int32_t, int32_t>> acks;
    // Records every (channel, value) pair the interface reports back.
    intf->SetOnDMXChanged([&](int32_t Ch, int32_t V) { acks.emplace_back(Ch, V); });

    dmx::DMXOutput()->SetActiveDMXInterface(intf.get());
    // pxsim logs each message it receives. The add request marks that activation reached it.
    ASSERT_TRUE(RunUntil([&] { return PxsimSays("/osc/add/UDP i 0"); })) << PxsimLog();
    const std::string log = PxsimLog();
    // The port must be announced before the add request.
    EXPECT_LT(log.find("/osc/fport i 8000"), log.find("/osc/add/UDP i 0")) << log;
    // A new listener is told the whole state: the master and every channel.
    ASSERT_TRUE(RunUntil([&] { return !acks.empty() && acks.back().first == 511; })) << PxsimLog();
    acks.clear();

    // Channel 0 goes out as /dmx/ch/1, as the count below shows.
    intf->setDMXCh(0, 128);
    ASSERT_TRUE(RunUntil([&] { return !acks.empty(); })) << PxsimLog();
    EXPECT_EQ(acks, (std::vector<std::pair<int32_t, int32_t>>{{0, 128}}));
    EXPECT_EQ(intf->getDMXCh(0), 128);
    // A predicate that never holds runs the loop for 300 ms, so a second send would reach the log.
    RunUntil([] { return false; }, 300); // time for an echo, if one went
    const std::string after = PxsimLog();
    // Exactly one incoming line means the acknowledgement did not make the output send the value
    // again.
    EXPECT_EQ(Count(after, "in 127.0.0.1:8000 /dmx/ch/1 f 128"), 1u) << after;
}

// Through the real DNS-SD client, media and server: pxsim on a test host across a veth announces
// a PX-40, and within 10 s it is a listed output with its announced name and hardware ID.
TEST_F(ModelsPeers, AnnouncedPX40BecomesAnOutput) {
    // A veth pair links the hosts, with Net+"1" on lmA and Net+"2" on lmB, both /24.
    ASSERT_TRUE(testsupport::JoinByVeth(Us, "lmA", Net + "1/24", Peer, "lmB", Net + "2/24"));
    platform::testing::TFakeAdapters adapters{{{"lmA", 2, {{Net + "1", "255.255.255.0"}}}}};
    // pxsim announces itself by mDNS on the peer with devtype 18, the name Stage and hardware
    // address 00AA11BB.
    TChild pxsim("exec " + Peer.Exec(PXSIM_PATH " --listen " + Net +
                                     "2:9000 --mdns px --devtype 18 --name Stage --hard-addr 00AA11BB"),
                 Dir / "pxsim.log");
    ASSERT_TRUE(RunUntil([&] { return PxsimSays("pxsim announcing"); })) << PxsimLog();

    TNetNs::TEnter inside(Us);
    devices::TDNSServices::CreateClass(2);
    devices::CreateMedias();
    // The clock starts at activation, so the 10 s bound covers discovery through listing.
    const auto start = std::chrono::steady_clock::now();
    devices::QVServer()->SetActive(true);
    // The listing must carry the announced name, not just exist.
    ASSERT_TRUE(RunUntil([] {
        return dmx::DMXOutput()->GetDMXInterfaceCount() == 1 &&
               dmx::DMXOutput()->getDMXInterface(0)->GetName() == "Stage";
    })) << PxsimLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    auto* listed = dmx::DMXOutput()->getDMXInterface(0);
    EXPECT_EQ(listed->GetHardwareID(), "00AA11BB");
    EXPECT_TRUE(Supports<dmx::IDMXStorageInterface>(listed));
    // The device is looked up by the announced hardware ID.
    auto device = devices::QVServer()->getDevicesSN("00AA11BB");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->DevType(), 18);
    EXPECT_EQ(device->GetName(), "Stage");
    // The device reference is dropped before deactivation, and deactivation then empties the
    // output list.
    device.reset();
    devices::QVServer()->SetActive(false);
    EXPECT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 0);
}

// Independent peers: avahi announces a PX-40 at oscdump's port; what the output sends is what
// liblo's oscdump decodes.
TEST_F(ModelsPeers, AvahiAnnouncedPX40DrivesOscdump) {
    for (const char* p : {"avahi-daemon", "oscdump"})
        if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(testsupport::JoinByVeth(Us, "lmA", Net + "1/24", Peer, "lmB", Net + "2/24"));
    platform::testing::TFakeAdapters adapters{{{"lmA", 2, {{Net + "1", "255.255.255.0"}}}}};
    // oscdump on the peer listens on 9000 and logs every message it decodes.
    TChild dump("exec " + Peer.Exec("oscdump -L 9000"), Dir / "oscdump.log");
    // avahi publishes a static host named pxpeer on lmB, port 9000, with the PX-40 TXT keys:
    // devtype 18, name Dump and one address.
    testsupport::TAvahiStaticHost avahi(
        Peer, Dir, "pxpeer", "lmB", 9000,
        {"hard_addr=00CC22DD", "devtype=18", "name=Dump", "ip0=" + Net + "2|255.255.255.0|1"});
    // avahi gets 20 s to establish its announcement.
    ASSERT_TRUE(RunUntil([&] { return avahi.Established(); }, 20000)) << avahi.Log();

    TNetNs::TEnter inside(Us);
    devices::TDNSServices::CreateClass(2);
    devices::CreateMedias();
    devices::QVServer()->SetActive(true);
    ASSERT_TRUE(RunUntil([] { return dmx::DMXOutput()->GetDMXInterfaceCount() == 1; }, 20000)) << avahi.Log();
    auto intf = Supports<IDMXInterface>(dmx::DMXOutput()->getDMXInterface(0));
    ASSERT_TRUE(intf);
    EXPECT_EQ(intf->GetHardwareID(), "00CC22DD");
    dmx::DMXOutput()->SetActiveDMXInterface(intf.get());
    intf->setDMXCh(0, 128);
    const auto dumped = [&] { return ReadFile(Dir / "oscdump.log"); };
    // The run waits until the channel value is decoded. The order checks below then read the whole
    // log.
    ASSERT_TRUE(RunUntil([&] { return dumped().find("/dmx/ch/1 f 128") != std::string::npos; })) << dumped();
    const std::string out = dumped();
    // As with pxsim, the port comes before the add request, and both come before the channel
    // message.
    const size_t fport = out.find("/osc/fport i 8000"), add = out.find("/osc/add/UDP i 0");
    ASSERT_NE(fport, std::string::npos) << out;
    ASSERT_NE(add, std::string::npos) << out;
    EXPECT_LT(fport, add);
    EXPECT_LT(add, out.find("/dmx/ch/1 f 128"));
    intf.reset();
}

// A PX-20R announced by avahi with one address in an Art-Net network: activating its output sends
// ArtDmx there, as Wireshark's dissector reads it on the peer's side of the link.
TEST_F(ModelsPeers, AvahiAnnouncedPX20RSendsArtDmxToItsArtNetAddress) {
    for (const char* p : {"avahi-daemon", "tshark"})
        if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(testsupport::JoinByVeth(Us, "lmA", Net + "1/24", Peer, "lmB", Net + "2/24"));
    // 2.0.0.20 lies behind the link: a route and a fixed neighbour (the peer's link address).
    const std::string link = Capture("ip -n " + Peer.Name() + " -o link show lmB");
    const size_t at = link.find("link/ether ");
    ASSERT_NE(at, std::string::npos) << link;
    const std::string mac = link.substr(at + 11, 17);
    ASSERT_EQ(testsupport::Run("ip -n " + Us.Name() + " route add 2.0.0.0/8 dev lmA"), 0);
    ASSERT_EQ(testsupport::Run("ip -n " + Us.Name() + " neigh add 2.0.0.20 lladdr " + mac +
                               " dev lmA nud permanent"),
              0);
    platform::testing::TFakeAdapters adapters{{{"lmA", 2, {{Net + "1", "255.255.255.0"}}}}};
    // tshark captures only UDP port 6454 on lmB. It prints full dissections (-V) with
    // line-buffered output (-l), so the log grows as packets arrive.
    TChild capture(Peer.Exec("tshark -l -i lmB -f 'udp port 6454' -V"), Dir / "tshark.log");
    const auto dissected = [&] { return ReadFile(Dir / "tshark.log"); };
    // Nothing is sent until tshark reports that the capture has started.
    ASSERT_TRUE(RunUntil([&] { return dissected().find("Capturing on") != std::string::npos; }, 20000))
        << dissected();
    testsupport::TAvahiStaticHost avahi(Peer, Dir, "artpeer", "lmB", 9000,
                                        {"hard_addr=00EE33FF", "devtype=6", "name=Node",
                                         "ip0=192.168.77.20|255.255.255.0|1", "ip1=2.0.0.20|255.0.0.0|1"});
    ASSERT_TRUE(RunUntil([&] { return avahi.Established(); }, 20000)) << avahi.Log();

    TNetNs::TEnter inside(Us);
    devices::TDNSServices::CreateClass(2);
    devices::CreateMedias();
    devices::QVServer()->SetActive(true);
    ASSERT_TRUE(RunUntil([] { return dmx::DMXOutput()->GetDMXInterfaceCount() == 1; }, 20000)) << avahi.Log();
    auto listed = dmx::DMXOutput()->getDMXInterface(0);
    auto artnet = Supports<dmx::IDMXArtNetInterfaceDelegate>(listed);
    ASSERT_TRUE(artnet);
    EXPECT_EQ(artnet->getDestIP(), "2.0.0.20");
    dmx::DMXOutput()->SetActiveDMXInterface(Supports<IDMXInterface>(listed).get());
    ASSERT_TRUE(RunUntil([&] { return dissected().find("ArtDMX") != std::string::npos; })) << dissected();
    const std::string text = dissected();
    EXPECT_NE(text.find("Dst: 2.0.0.20"), std::string::npos) << text;
    // A full universe's 512 channels are sent.
    EXPECT_NE(text.find("Length: 512"), std::string::npos) << text;
    artnet.reset();
}
