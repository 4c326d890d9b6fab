// The sACN output and Art-Net node discovery against independent peers on test hosts: Wireshark's
// dissectors read what we really sent, OLA's E1.31 receiver holds the universe we drive, and OLA's
// Art-Net node answers our poll, is listed, and takes the ArtDmx of its port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <filesystem>
#include <sstream>

#include "dmx/DMX.ArtNet.Nodes.h"
#include "dmx/DMX.Delegate.sACN.h"
#include "dmx/DMXOutput.h"
#include "foundation/Text.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/NetNs.h"
#include "tests/support/OlaPeer.h"
#include "tests/support/WaitFor.h"

using namespace dmx;
using foundation::Supports;
using testsupport::Capture;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;
using testsupport::TOlad;
using testsupport::WaitFor;

namespace {

std::string Suffix() {
    return std::to_string(::getpid());
}

const TsACNIdentity PeerIdentity{
    {0x5A, 0x11, 0x3C, 0x42, 0x90, 0x01, 0x4E, 0x22, 0x83, 0x14, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA},
    "Lumacue512@peers"};

// Two test hosts joined by a veth pair: us (".1") and the peer (".2"). Our thread works inside
// "us" for the whole test, so that our sockets and the adapter list are that host's.
class NetOutputsPeers : public ::testing::Test {
protected:
    NetOutputsPeers()
        : Us("lumacue-nu-" + Suffix()), Peer("lumacue-np-" + Suffix()),
          FDir(std::filesystem::temp_directory_path() / ("lumacue-netout-" + Suffix())) {
        std::filesystem::create_directories(FDir);
        if (!Us.Ok() || !Peer.Ok()) return;
        // With their broadcast addresses, which a node answers a poll to.
        const std::string us = "ip -n " + Us.Name() + " ", peer = "ip -n " + Peer.Name() + " ";
        Joined = testsupport::Run(us + "link add lnA type veth peer name lnB netns " + Peer.Name()) == 0 &&
                 testsupport::Run(us + "addr add " + Net + "1/24 brd + dev lnA") == 0 &&
                 testsupport::Run(peer + "addr add " + Net + "2/24 brd + dev lnB") == 0 &&
                 testsupport::Run(us + "link set lnA up") == 0 &&
                 testsupport::Run(peer + "link set lnB up") == 0;
        // No gateway and no multicast route, as on many lighting networks: sACN goes out all the same.
        if (!Joined) return;
        Inside = std::make_unique<TNetNs::TEnter>(Us);
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        InstallDMXsACN();
        SetsACNIdentity(PeerIdentity);
        SetArtNetIdentity({"Lumacue512", "Lumacue512 DMX512 console"});
    }
    ~NetOutputsPeers() override {
        Intf.reset();
        Root.reset();
        Nodes.reset();
        if (Joined) FinalizeDMXOutput();
        Inside.reset();
        std::filesystem::remove_all(FDir);
    }

    bool Skip(std::string& Why) {
        if (!Us.Ok() || !Peer.Ok())
            Why = "cannot create network namespaces (needs root and iproute2)";
        else if (!Joined)
            Why = "cannot join the test hosts";
        return !Why.empty();
    }

    void OpensACN(int Universe) {
        Root = NewsACNOutput({Universe, 100, "", 1});
        Intf = Supports<IDMXInterface>(Root);
        Intf->SetActive(true);
    }

    platform::testing::TVirtualLoop Loop;
    const std::string Net = testsupport::TestNet();
    TNetNs Us, Peer;
    std::filesystem::path FDir;
    bool Joined = false;
    std::unique_ptr<TNetNs::TEnter> Inside;
    IPtr<IDMXNamedInterfaceDelegate> Root;
    IPtr<IDMXInterface> Intf;
    std::unique_ptr<TArtNetNodes> Nodes;
};

// A plain UDP socket of the peer host on Port: what a controller polling us would use.
int PeerSocket(const TNetNs& Peer, const std::string& Address, uint16_t Port) {
    TNetNs::TEnter inside(Peer);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(Port);
    ::inet_pton(AF_INET, Address.c_str(), &sa.sin_addr);
    timeval tv{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(NetOutputsPeers, WiresharkDecodesOurPacketsWithoutAMalformedMark) {
    std::string why;
    if (Skip(why)) GTEST_SKIP() << why;
    if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";

    const auto pcap = FDir / "ours.pcap";
    const auto log = FDir / "tshark.log";
    TChild capture(Us.Exec("tshark -i lnA -f 'udp port 5568 or udp port 6454' -w " + pcap.string()), log);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Capture started") != std::string::npos; }, 20000))
        << ReadFile(log);

    // sACN: the universe with a change, its discovery, and the end of the stream.
    OpensACN(1);
    Intf->setDMXCh(0, 10);
    Intf->setDMXCh(511, 255);
    Loop.Advance(100);
    Intf->SetActive(false);

    // Art-Net: our poll, and our reply to a controller on the peer host that polls us.
    const int controller = PeerSocket(Peer, Net + "2", 6454);
    ASSERT_GE(controller, 0);
    Nodes = std::make_unique<TArtNetNodes>();
    Nodes->Start();
    const auto poll = BuildArtPoll();
    sockaddr_in us{};
    us.sin_family = AF_INET;
    us.sin_port = htons(6454);
    ::inet_pton(AF_INET, (Net + "1").c_str(), &us.sin_addr);
    ::sendto(controller, poll.data(), poll.size(), 0, reinterpret_cast<sockaddr*>(&us), sizeof us);
    bool replied = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            uint8_t buf[600];
            const ssize_t n = ::recv(controller, buf, sizeof buf, 0);
            if (n > 0 && ParseArtPollReply(buf, size_t(n))) replied = true;
            return replied;
        },
        10000))
        << "no ArtPollReply reached the controller";
    ::close(controller);
    testsupport::Pump(300);
    capture.Stop();

    const std::string fields =
        Capture("tshark -r " + pcap.string() +
                " --enable-heuristic acn -o acn.dmx_enable:TRUE -T fields -E separator=, -e frame.protocols"
                " -e ip.dst -e acn.dmx.universe -e acn.dmx.options -e artnet.header.opcode"
                " -e artnet.poll_reply.short_name -e artnet.poll_reply.ip_address -e _ws.malformed");
    int data = 0, terminated = 0, discovery = 0, polls = 0, replies = 0;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.rfind("Running as", 0) == 0) continue;
        const auto f = foundation::SplitText(line, ',');
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_EQ(f[7], "") << "malformed: " << line;
        if (f[1] == "239.255.250.214") {
            // This dissector knows the data packets of E1.31 but not the universe discovery: it
            // must not call it malformed, and if it knows it, as sACN.
            ++discovery;
            EXPECT_TRUE(f[0].ends_with(":data") || f[0].ends_with(":acn")) << line;
        } else if (f[0].ends_with(":acn")) {
            EXPECT_EQ(f[1], "239.255.0.1") << line;
            EXPECT_EQ(f[2], "1") << line;
            ++(f[3] == "64" ? terminated : data); // Stream_Terminated is option bit 6
        } else if (f[4] == "0x2000") {
            ++polls;
        } else if (f[4] == "0x2100") {
            EXPECT_EQ(f[5], "Lumacue512") << line;
            EXPECT_EQ(f[6], Net + "1") << line;
            EXPECT_EQ(f[1], Net + "2") << "unicast to the controller that polled";
            ++replies;
        }
    }
    EXPECT_GE(data, 2) << fields;
    EXPECT_EQ(terminated, 3) << fields;
    EXPECT_EQ(discovery, 1) << fields;
    EXPECT_GE(polls, 2) << fields; // ours, and the one the peer sent us
    EXPECT_EQ(replies, 1) << fields;
}

TEST_F(NetOutputsPeers, OlaHoldsTheUniverseWeSendOversACN) {
    std::string why;
    if (Skip(why)) GTEST_SKIP() << why;
    if (!testsupport::HaveOla()) GTEST_SKIP() << "OLA is not installed (scripts/install-deps installs it)";
    TOlad olad(Peer, FDir, "e131", "ip = " + Net + "2\n");
    ASSERT_TRUE(olad.Ready()) << olad.Log();
    const std::string device = olad.Device(": E1.31");
    ASSERT_FALSE(device.empty()) << Capture(Peer.Exec("ola_dev_info"));
    ASSERT_TRUE(olad.PatchInput(device, 0, 5)); // its input port hears sACN universe 5

    OpensACN(5);
    auto olaHolds = [&](const std::vector<int>& want) {
        std::vector<int> got;
        const bool ok = testsupport::RunVirtualUntil(
            Loop, [&] { return (got = olad.Values(5)) == want; }, 10000);
        EXPECT_TRUE(ok) << "OLA holds " << ::testing::PrintToString(got) << "\n" << olad.Log();
        return ok;
    };
    std::vector<int> want(512, 0);
    for (int ch = 0; ch < 512; ++ch) {
        Intf->setDMXCh(ch, uint8_t(ch * 7 % 256));
        want[size_t(ch)] = ch * 7 % 256;
    }
    olaHolds(want);
    Intf->SetDMXMaster(128); // truncating, as the other outputs scale
    for (int ch = 0; ch < 512; ++ch)
        want[size_t(ch)] = (ch * 7 % 256) * 128 / 255;
    olaHolds(want);
    Intf->SetBlackOut(true);
    olaHolds(std::vector<int>(512, 0));
}

TEST_F(NetOutputsPeers, OlaArtNetNodeAnswersOurPollIsListedActivatedAndTakesItsUniverse) {
    std::string why;
    if (Skip(why)) GTEST_SKIP() << why;
    if (!testsupport::HaveOla()) GTEST_SKIP() << "OLA is not installed (scripts/install-deps installs it)";
    TOlad olad(Peer, FDir, "artnet",
               "ip = " + Net +
                   "2\nnet = 0\nsubnet = 1\nshort_name = Dimmer Rack\nlong_name = Dimmer Rack by OLA\n");
    ASSERT_TRUE(olad.Ready()) << olad.Log();
    const std::string device = olad.Device(": ArtNet");
    ASSERT_FALSE(device.empty()) << Capture(Peer.Exec("ola_dev_info"));
    ASSERT_TRUE(olad.PatchInput(device, 0, 2)); // the node puts out 0:1:2

    Nodes = std::make_unique<TArtNetNodes>();
    Nodes->Start();
    const std::string name = "Dimmer Rack (" + Net + "2 0:1:2)";
    ASSERT_TRUE(
        testsupport::RunVirtualUntil(Loop, [&] { return DMXOutput()->getDMXInterfaceN(name) != nullptr; }))
        << "listed: " << DMXOutput()->GetDMXInterfaceCount() << "\n"
        << olad.Log();
    auto* entry = DMXOutput()->getDMXInterfaceN(name);
    EXPECT_EQ(Supports<IDMXOutputInfo>(entry)->GetInfoLines()[0].second, "Dimmer Rack by OLA");
    EXPECT_EQ(Supports<IDMXOutputInfo>(entry)->GetActivationName(), "Dimmer Rack");

    auto intf = Supports<IDMXInterface>(entry);
    DMXOutput()->SetActiveDMXInterface(intf.get());
    intf->setDMXCh(0, 10);
    intf->setDMXCh(200, 99);
    intf->setDMXCh(511, 255);
    std::vector<int> want(512, 0), got;
    want[0] = 10, want[200] = 99, want[511] = 255;
    EXPECT_TRUE(testsupport::RunVirtualUntil(
        Loop, [&] { return (got = olad.Values(2)) == want; }, 10000))
        << "OLA holds " << ::testing::PrintToString(got) << "\n"
        << olad.Log();
    // The node stays listed while it answers.
    testsupport::RunVirtualUntil(
        Loop, [] { return false; }, 3000); // about 15 s of polls
    EXPECT_NE(DMXOutput()->getDMXInterfaceN(name), nullptr);
}
