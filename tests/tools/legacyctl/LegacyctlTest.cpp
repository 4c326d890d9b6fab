// legacyctl: its command line, and its commands run in the PC namespace of the older controllers'
// test network (two links, pxsim playing a PX-40, a Strata MX and an unknown type), with tshark on
// each PC-side veth as the independent witness of what the programs' discovery sent where.
#include "tools/legacyctl/Legacyctl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/DestWriter.h"
#include "tests/support/LegacyTestNet.h"
#include "tests/support/RunCommand.h"

using namespace testsupport;
using legacyctl::EUsage;
using legacyctl::ParseOptions;
using testing::HasSubstr;

namespace {

// The two discover payloads exactly as the captures must show them, in the order they are sent on
// each link.
const std::string DiscoverBE = "4542000900020000000000000000000000000000";
const std::string DiscoverLE = "4245090002000000000000000000000000000000";
const std::string PX40 = "00-1A-2B-3C-4D-01", Strata = "00-1A-2B-3C-4D-02";

// ParseOptions throws EUsage for anything it cannot run. WaitS defaults to 2 seconds for discover.
TEST(LegacyctlOptions, CommandsTakeTheirArgumentsAndRefuseTheRest) {
    auto o = ParseOptions({"update", PX40, "--firmware-dir", "/fw", "--yes", "--osc-wait", "20"});
    EXPECT_EQ(o.Command, "update");
    EXPECT_EQ(o.Phy, PX40);
    EXPECT_EQ(o.FirmwareDir, "/fw");
    EXPECT_TRUE(o.Yes);
    EXPECT_EQ(o.OSCWaitS, 20);
    o = ParseOptions({"set-ip", Strata, "10.0.0.9", "255.0.0.0", "--wait", "0.5"});
    EXPECT_EQ(o.IP, "10.0.0.9");
    EXPECT_EQ(o.Mask, "255.0.0.0");
    EXPECT_EQ(o.WaitS, 0.5);
    EXPECT_EQ(ParseOptions({"discover"}).WaitS, 2);
    EXPECT_TRUE(ParseOptions({"--help"}).Help);
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"scan"},
        {"discover", "extra"},
        {"rename", PX40},
        {"set-ip", Strata, "10.1", "255.0.0.0"}, // a typo must not readdress anything
        {"set-ip", Strata, "10.0.0.9", "255.0.0.0.0"},
        {"update", PX40}, // no firmware folder
        {"discover", "--firmware-dir", "/fw"},
        {"discover", "--wait", "-1"},
        {"discover", "--wait", "soon"},
        {"discover", "--wait"},
        {"discover", "--verbose"},
    };
    for (const auto& args : bad)
        EXPECT_THROW(ParseOptions(args), EUsage) << testing::PrintToString(args);
}

// The network with pxsim playing the controllers; each test skips without root, iproute2 or tshark.
class LegacyctlNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Net.Ok()) GTEST_SKIP() << Net.Why();
        if (!HaveProgram("tshark"))
            GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
    }
    void Start(const std::vector<std::string>& AExtra = {}) {
        // The captures on both links filter UDP port 1000 and start only once the devices run. Any
        // capture failure stops the test, with both logs printed.
        ASSERT_TRUE(Net.StartDevices(PXSIM_PATH, AExtra)) << Net.DevicesOutput();
        A = Net.Capture(TLegacyTestNet::LinkA, "udp port 1000");
        B = Net.Capture(TLegacyTestNet::LinkB, "udp port 1000");
        ASSERT_TRUE(A->Ok() && B->Ok()) << A->Log() << B->Log();
    }
    // legacyctl in the PC namespace; its output and exit code.
    std::string Legacyctl(const std::string& AArgs, int& ACode) {
        int status = 0;
        // Exec wraps the command so that it runs in the PC namespace. Killed or signalled runs
        // report -1 as their code.
        const std::string out = RunCommand(Net.Pc().Exec(std::string(LEGACYCTL_PATH) + " " + AArgs), status);
        ACode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }
    // The device lines of a discover, by physical address.
    static std::map<std::string, std::string> Lines(const std::string& AOut) {
        std::map<std::string, std::string> m;
        std::istringstream in(AOut);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("phy=", 0) == 0) m[line.substr(4, 17)] = line;
        return m;
    }
    // Discovers are told apart from other traffic on port 1000 by their limited-broadcast
    // destination.
    static std::vector<TCapturedUdp> Discovers(const TUdpCapture& C) {
        std::vector<TCapturedUdp> out;
        for (const auto& p : C.Packets())
            if (p.Dst == "255.255.255.255") out.push_back(p);
        return out;
    }

    TLegacyTestNet Net;
    std::unique_ptr<TUdpCapture> A, B;
};

TEST_F(LegacyctlNetTest, OnePassListsTheKnownControllersAndEachLinkCarriesItsOwnTwoDiscovers) {
    Start();
    int code = -1;
    const std::string out = Legacyctl("discover --wait 1", code);
    ASSERT_EQ(code, 0) << out;
    const auto lines = Lines(out);
    // pxsim also plays an unknown type, and discover must leave it out, so only two lines are
    // expected.
    ASSERT_EQ(lines.size(), 2u) << out; // the unknown type is not listed
    EXPECT_EQ(lines.at(PX40),
              "phy=00-1A-2B-3C-4D-01\tip=10.31.1.2\tmask=255.255.255.0\ttype=18\tmodel=PX-40\t"
              "name=Stage left\tgroup=Truss\tvprot=9\tvboot=14\tvdisp=1\tvhw=0\tmeminv=0\t"
              "state=dsIsNotConnectable,dsIsNotUpdated");
    EXPECT_EQ(lines.at(Strata),
              "phy=00-1A-2B-3C-4D-02\tip=10.31.2.2\tmask=255.255.255.0\ttype=12\t"
              "model=Strata MX\tname=Front\tgroup=Floor\tvprot=9\tvboot=14\tvdisp=14\tvhw=0\t"
              "meminv=0\tstate=");
    // This gives the captures time to record the last packets before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [capture, pc] : {std::pair{A.get(), std::string(TLegacyTestNet::PcAddressA)},
                                      std::pair{B.get(), std::string(TLegacyTestNet::PcAddressB)}}) {
        SCOPED_TRACE(pc);
        const auto discovers = Discovers(*capture);
        // Each link carries exactly two discovers, both from the PC's address on that link and
        // from port 1000 to port 1000: first DiscoverBE, then DiscoverLE.
        ASSERT_EQ(discovers.size(), 2u) << capture->Log();
        for (const auto& d : discovers) {
            EXPECT_EQ(d.Src, pc);
            EXPECT_EQ(d.SrcPort, 1000);
            EXPECT_EQ(d.DstPort, 1000);
        }
        EXPECT_EQ(discovers[0].PayloadHex, DiscoverBE);
        EXPECT_EQ(discovers[1].PayloadHex, DiscoverLE);
    }
}

TEST_F(LegacyctlNetTest, WithPort1000HeldDiscoveryFallsBackToSystemPorts) {
    Start();
    int held = -1;
    {
        // The socket is created while inside the PC namespace and stays in that namespace after
        // TEnter ends. The bind below therefore takes port 1000 there, and it holds the port until
        // legacyctl has finished.
        TNetNs::TEnter in(Net.Pc());
        held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1000);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    int code = -1;
    const std::string out = Legacyctl("discover --wait 1", code);
    ::close(held);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(Lines(out).size(), 2u) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto discovers = Discovers(*A);
    ASSERT_EQ(discovers.size(), 2u) << A->Log();
    // With port 1000 taken, the discover goes out from another source port, and both controllers
    // are still listed.
    EXPECT_NE(discovers[0].SrcPort, 1000);
    EXPECT_EQ(discovers[0].PayloadHex, DiscoverBE);
}

TEST_F(LegacyctlNetTest, RenameAndSetIPReachTheControllerAtTheAddressItHas) {
    Start();
    // The address that set-ip gives is added beforehand on the device side named dev-b.
    ASSERT_TRUE(Net.AddDeviceAddress("10.31.2.7/24", "dev-b"));
    int code = -1;
    std::string out = Legacyctl("rename " + Strata + " Balcony --wait 1", code);
    ASSERT_EQ(code, 0) << out;
    // pxsim prints each command it received. The rename is confirmed there, at the address the
    // controller had, 10.31.2.2.
    ASSERT_TRUE(Net.Devices().WaitFor("legacy 10.31.2.2 name Balcony")) << Net.DevicesOutput();
    out = Legacyctl("set-ip " + Strata + " 10.31.2.7 255.255.255.0 --wait 1", code);
    ASSERT_EQ(code, 0) << out;
    ASSERT_TRUE(Net.Devices().WaitFor("legacy 10.31.2.2 set-ip 10.31.2.7 255.255.255.0"))
        << Net.DevicesOutput();
    // The Set IP crossed link B to the address the controller had, from the PC's address there.
    const auto setIPSeen = [&] {
        // This matches the Set IP packet on link B. In the hex payload, characters 8 to 11 are
        // bytes 4 and 5, and everything from character 32 on is byte 16 onward. Both are compared
        // with fixed texts.
        for (const auto& p : B->Packets())
            if (p.Dst == "10.31.2.2" && p.DstPort == 1000 && p.Src == TLegacyTestNet::PcAddressB &&
                p.PayloadHex.substr(8, 4) == "0001" && p.PayloadHex.substr(32) == "0A1F0207FFFFFF00")
                return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!setIPSeen() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(setIPSeen()) << B->Log();
    // A typo readdresses nothing.
    EXPECT_EQ((Legacyctl("set-ip " + Strata + " 10.31.2 255.255.255.0", code), code), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the controller binds its new address
    out = Legacyctl("discover --wait 1", code);
    const auto lines = Lines(out);
    ASSERT_EQ(lines.count(Strata), 1u) << out;
    EXPECT_THAT(lines.at(Strata), HasSubstr("ip=10.31.2.7\t"));
    EXPECT_THAT(lines.at(Strata), HasSubstr("name=Balcony\t"));
}

TEST_F(LegacyctlNetTest, APX40UpdateGoesOutWholeThenTheOSCControllerTakesOver) {
    const auto dir = Net.Dir() / "firmware";
    std::filesystem::create_directories(dir);
    TDestImage legacy;
    legacy.TypeCode = 8;
    // The files: updater.dest is the image with type code 8, updaterB.dest has type 2, and
    // updater18.dest has type 18. Only updater.dest's records must reach the legacy controller.
    legacy.Records = {{0x1000, {1, 2, 3, 4, 5, 6}}, {0x1010, std::vector<uint8_t>(40, 0x5A)}};
    legacy.WriteTo((dir / "updater.dest").string());
    TDestImage boot{{{0x0800, {9, 8, 7}}}, 2};
    boot.WriteTo((dir / "updaterB.dest").string());
    TDestImage own{{{0x2000, {0x18, 0x18}}}, 18};
    own.WriteTo((dir / "updater18.dest").string());
    const auto received = Net.Dir() / "legacy-firmware.txt";
    // pxsim writes the firmware it received to this file and reboots 300 ms after the update.
    Start({"--legacy-firmware-out", received.string(), "--legacy-reboot-ms", "300"});

    int code = -1;
    const std::string out =
        Legacyctl("update " + PX40 + " --firmware-dir " + dir.string() + " --osc-wait 20 --wait 1", code);
    EXPECT_EQ(code, 0) << out << Net.DevicesOutput();
    EXPECT_TRUE(Net.Devices().WaitFor("legacy 10.31.1.2 reboot into the OSC firmware"))
        << Net.DevicesOutput();
    // What the controller put together is updater.dest's records.
    std::string expected;
    // The expected file has one line per record: the address as eight hex digits and a colon, then
    // " %02X" for each byte. The first record gives "00001000: 01 02 03 04 05 06".
    for (const auto& r : legacy.Records) {
        char head[16];
        std::snprintf(head, sizeof head, "%08X:", r.Address);
        expected += head;
        for (uint8_t b : r.Data) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            expected += hex;
        }
        expected += "\n";
    }
    EXPECT_EQ(ReadFile(received), expected);
    // Back as the OSC PX-40 under its MAC text, the update went on there: its message is the
    // OSC device's.
    EXPECT_THAT(out, HasSubstr("message: The device has been updated successfully.")) << Net.DevicesOutput();
    // Discovery paused: the one pass of the command, and none of the passes asked for while the
    // update waited.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait lasts until the command's own two discovers are seen, or 5 s pass. After 300 ms
    // more the count must still be two, so no further pass went out while the update waited.
    while (Discovers(*A).size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Discovers(*A).size(), 2u) << A->Log();
}

} // namespace
