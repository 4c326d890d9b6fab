// Our Art-Net node checked by independent receivers: Wireshark's dissector reads what it really
// sent, and an OLA daemon on a separate test host holds the universe we drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMXOutput.h"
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
using testsupport::WaitFor;

namespace {

// Uses the process id so that the namespace names and the temporary directory of parallel test
// runs do not collide.
std::string Suffix() {
    return std::to_string(::getpid());
}

class ArtNetPeers : public ::testing::Test {
protected:
    // Installs real POSIX UDP sockets and the DMX and Art-Net factories before any output is
    // built, then creates an empty per-process directory for the capture, the logs and the
    // daemon's files.
    ArtNetPeers() {
        platform::posix::InstallPosixUdp();
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        FDir = std::filesystem::temp_directory_path() / ("lumacue-artnet-" + Suffix());
        std::filesystem::create_directories(FDir);
    }
    // Releases the three interface references before FinalizeDMXOutput, then deletes the temporary
    // directory and everything left in it.
    ~ArtNetPeers() override {
        Intf.reset();
        ArtNet.reset();
        Root.reset();
        FinalizeDMXOutput();
        std::filesystem::remove_all(FDir);
    }

    // The output under test, activated (its socket bound) inside Ns.
    void Open(const TNetNs& Ns, const std::string& Dest, int Subnet, int Universe) {
        Root = NewArtNetOutput(Dest);
        Intf = Supports<IDMXInterface>(Root);
        ArtNet = Supports<IDMXArtNetInterfaceDelegate>(Root);
        ArtNet->setSubnet(Subnet);
        ArtNet->setUniverse(Universe);
        // Only activation runs inside the namespace, so the socket is bound there and every packet
        // leaves through that namespace's network; the guard ends when Open returns.
        TNetNs::TEnter inside(Ns);
        Intf->SetActive(true);
    }

    platform::testing::TVirtualLoop Loop;
    std::filesystem::path FDir;
    IPtr<IDMXNamedInterfaceDelegate> Root;
    IPtr<IDMXInterface> Intf;
    IPtr<IDMXArtNetInterfaceDelegate> ArtNet;
};

} // namespace

TEST_F(ArtNetPeers, WiresharkDecodesThePacketsWeSend) {
    if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
    TNetNs ns("lumacue-ts-" + Suffix());
    if (!ns.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";

    const auto pcap = FDir / "artnet.pcap";
    const auto log = FDir / "tshark.log";
    // Captures only packets sent to the Art-Net port on the namespace's loopback, and stops after
    // three packets or thirty seconds; the three changes below each send one packet.
    TChild capture(ns.Exec("tshark -i lo -f 'udp dst port 6454' -c 3 -a duration:30 -w " + pcap.string()),
                   log);
    // The wait ends once tshark's log reports the capture as started, so no packet is sent before
    // it can be seen; the limit is 20000 ms.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Capture started") != std::string::npos; }, 20000))
        << ReadFile(log);

    Open(ns, "127.0.0.1", 0x35, 7);
    Intf->setDMXCh(0, 1);
    Intf->setDMXCh(1, 128);
    Intf->setDMXCh(511, 255);
    ASSERT_TRUE(capture.Wait(20000)) << "tshark did not see three packets: " << ReadFile(log);

    const std::string fields =
        Capture("tshark -r " + pcap.string() +
                " -T fields -E separator=, -e artnet.header.id -e artnet.header.opcode"
                " -e artnet.header.protver -e artnet.output.sequence"
                " -e artnet.output.universe -e artnet.output.length -e dmx_chan.data_filter");
    std::vector<std::string> lines;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("Running as", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << fields;

    // The last packet carries all three channels; SubUni 0x57 and Net 0x03 make port address 0x0357.
    std::string data = "01"
                       "80" +
                       std::string(509 * 2, '0') + "ff";
    // Fields in order: ID, OpCode 0x5000, ProtVer 14, Sequence 0, port address 855 (that is
    // 0x0357), Length 512, then the 512 channels as hex.
    EXPECT_EQ(lines[2], "Art-Net,0x5000,14,0,855,512," + data) << fields;
    // The first packet was sent after only channel 0 was set: the prefix runs through the last
    // comma plus four hex digits, which are channels 0 and 1, "01" and "00".
    EXPECT_EQ(lines[0].substr(0, lines[0].rfind(',') + 5), "Art-Net,0x5000,14,0,855,512,0100");
}

TEST_F(ArtNetPeers, OlaHoldsTheUniverseWeDrive) {
    if (!testsupport::HaveOla()) GTEST_SKIP() << "OLA is not installed (scripts/install-deps installs it)";
    // Two test hosts joined by a veth pair; the addresses exist only inside these namespaces.
    TNetNs us("lumacue-oa-" + Suffix()), ola("lumacue-ob-" + Suffix());
    if (!us.Ok() || !ola.Ok()) GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
    const std::string net = testsupport::TestNet();
    ASSERT_TRUE(testsupport::JoinByVeth(us, "lcA", net + "1/24", ola, "lcB", net + "2/24"));

    // The daemon runs in the second namespace with Art-Net net 0 and subnet 1 and listens on the
    // veth address ending in 2.
    testsupport::TOlad olad(ola, FDir, "artnet", "ip = " + net + "2\nnet = 0\nsubnet = 1\n");
    ASSERT_TRUE(olad.Ready()) << olad.Log();
    const std::string device = olad.Device(": ArtNet");
    ASSERT_FALSE(device.empty()) << Capture(ola.Exec("ola_dev_info"));
    ASSERT_TRUE(olad.PatchInput(device, 0, 2));

    // Subnet 1 and universe 2 give SubUni 0x12 and Net 0, which the daemon's configuration above
    // matches.
    Open(us, net + "2", 1, 2); // SubUni 0x12, as the daemon's port listens for
    // Polls the daemon's universe 2 until it equals want or withinMs passes, then reports the last
    // values read together with the daemon's log.
    auto olaHolds = [&](std::vector<int> want, int withinMs = 10000) {
        std::vector<int> got;
        const bool ok = WaitFor([&] { return (got = olad.Values(2)) == want; }, withinMs);
        EXPECT_TRUE(ok) << "OLA holds " << ::testing::PrintToString(got) << "\n" << olad.Log();
        return ok;
    };
    std::vector<int> want(512, 0);

    Intf->setDMXCh(0, 10);
    Intf->setDMXCh(1, 200);
    Intf->setDMXCh(511, 255);
    want[0] = 10, want[1] = 200, want[511] = 255;
    olaHolds(want);

    // Each channel becomes value * 128 / 255, rounded down: 200 * 128 = 25600, and 25600 / 255 is
    // 100.39, which gives 100.
    Intf->SetDMXMaster(128); // truncating: 10 -> 5, 200 -> 100, 255 -> 128
    want[0] = 5, want[1] = 100, want[511] = 128;
    olaHolds(want);

    Intf->SetBlackOut(true);
    olaHolds(std::vector<int>(512, 0));

    Intf->SetBlackOut(false);
    Intf->SetDMXMaster(255);
    want[0] = 10, want[1] = 200, want[511] = 255;
    olaHolds(want);

    // "All Full" arrives whole as it is sent, not only with the refresh 1.5 s later.
    Intf->SetAllFull();
    // The one-second limit is shorter than the 1.5 s refresh, so OLA can hold 512 times 255 in
    // time only if the packet went out when SetAllFull was called.
    olaHolds(std::vector<int>(512, 255), 1000);
}
