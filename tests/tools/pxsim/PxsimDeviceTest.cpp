// pxsim's device side over loopback UDP, spoken to as the programs speak: every request is encoded
// and every answer decoded by the programs' own OSC code, so that the two sides are checked against
// each other. Ports are chosen free at run time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "osc/OSC.Method.h"
#include "osc/OSC.Parameter.h"
#include "osc/OSC.Utils.h"
#include "tests/support/DestWriter.h"
#include "tests/support/PxsimProcess.h"

using osc::IOSCMethod;
using osc::IPtr;
using testsupport::FreeUdpPort;
using testsupport::TPxsim;

namespace {

// The programs' side: a socket of its own on loopback, methods built from their footprints.
class TPeer {
public:
    explicit TPeer(uint16_t to) {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
        Port = ntohs(sa.sin_port);
        FTo.sin_family = AF_INET;
        FTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FTo.sin_port = htons(to);
    }
    ~TPeer() { ::close(FFd); }

    void Send(const osc::TBytes& b) {
        ::sendto(FFd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&FTo), sizeof FTo);
    }
    void Send(const IPtr<IOSCMethod>& m) { Send(m->AsOSCBytes()); }
    // A numbered packet as the device class sends it: "/osc/flow" (N, 0, F, T), then the methods.
    void Reliable(int32_t n, const std::vector<IPtr<IOSCMethod>>& methods) {
        std::vector<osc::TBytes> elements{Flow(n, 0, false, true)->AsOSCBytes()};
        for (const auto& m : methods)
            elements.push_back(m->AsOSCBytes());
        Send(osc::OSCBundleBytes(1, elements));
    }

    // Every message that arrives within ms, described ("/osc/flow i 0 i 2 F F").
    std::vector<std::string> Receive(int ms = 300, size_t want = SIZE_MAX) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            pollfd p{FFd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
            uint8_t buf[65536];
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0) continue;
            osc::OSCDecodePacket(buf, size_t(n), [&](IOSCMethod* m) { got.push_back(Describe(m)); });
        }
        return got;
    }
    std::vector<std::string> Ask(const IPtr<IOSCMethod>& m, size_t want = 1) {
        Send(m);
        return Receive(2000, want);
    }

    static IPtr<IOSCMethod> Method(const std::string& address, const std::string& types,
                                   const std::vector<std::string>& values = {}) {
        IPtr<IOSCMethod> m = osc::CreateOSCMethod();
        m->FromFootprint({address, types});
        for (size_t i = 0; i < values.size(); ++i)
            if (types[i] == 's')
                m->getParameters(int32_t(i))->SetAsString(values[i]);
            else
                m->getParameters(int32_t(i))->SetValue(values[i]);
        return m;
    }
    static IPtr<IOSCMethod> Flow(int32_t n, int32_t e, bool renegotiate, bool answer) {
        IPtr<IOSCMethod> m = Method("/osc/flow", "iiTT", {std::to_string(n), std::to_string(e)});
        m->getParameters(2)->SetAsBool(renegotiate);
        m->getParameters(3)->SetAsBool(answer);
        return m;
    }
    // "/osc/update" as the transfer sends it: Status as a float, the data as a blob.
    static IPtr<IOSCMethod> Update(float status, int32_t count, int32_t verAddr, osc::TBytes data = {}) {
        IPtr<IOSCMethod> m = Method("/osc/update", "fiib");
        m->getParameters(0)->SetAsFloat(status);
        m->getParameters(1)->SetAsInt(count);
        m->getParameters(2)->SetAsInt(verAddr);
        m->getParameters(3)->SetAsBlob(data);
        return m;
    }

    static std::string Describe(IOSCMethod* m) {
        std::string s = m->GetOSCMethodAddress();
        for (int32_t i = 0; i < m->GetOSCParameterCount(); ++i) {
            auto p = m->getParameters(i);
            const char tag = osc::OSCTypeTag(p->GetParamType());
            s += std::string(" ") + tag;
            if (tag == 'i' || tag == 'f') s += " " + p->GetValue();
            if (tag == 's') s += " " + p->GetAsString();
            if (tag == 'b') s += "[" + std::to_string(p->GetAsBlob().size()) + "]";
        }
        return s;
    }

    uint16_t Port = 0;

private:
    int FFd = -1;
    sockaddr_in FTo{};
};

using Lines = std::vector<std::string>;
const std::string Ack2 = "/osc/flow i 0 i 2 F F", Ack3 = "/osc/flow i 0 i 3 F F";

struct PxsimDevice : ::testing::Test {
    static void SetUpTestSuite() { osc::InstallOSCMethods(); }

    std::unique_ptr<TPxsim> Px;
    std::unique_ptr<TPeer> Peer;
    uint16_t Port = 0;

    void Start(std::vector<std::string> options) {
        Port = FreeUdpPort();
        options.insert(options.begin(), {PXSIM_PATH, "--listen", "127.0.0.1:" + std::to_string(Port)});
        Px = std::make_unique<TPxsim>(options);
        ASSERT_TRUE(Px->Listening()) << Px->Output();
        Peer = std::make_unique<TPeer>(Port);
    }
    std::string Info() {
        const auto got = Peer->Ask(TPeer::Method("/osc/info", ""));
        return got.size() == 1 ? got[0] : "no single answer";
    }
};

} // namespace

// The acknowledged channel, one exchange after another on one controller: what each packet is
// answered with, and whether it ran (a getOptions that ran is answered with setOptions).
TEST_F(PxsimDevice, NumberedPacketsRunOnceAndInOrder) {
    Start({"--options", "37"});
    const auto getOptions = [] { return TPeer::Method("/osc/getOptions", ""); };
    const std::string options = "/osc/setOptions i 37";
    struct Step {
        const char* What;
        std::function<void(TPeer&)> Send;
        Lines Expected;
    } steps[] = {
        {"1 is expected at start", [&](TPeer& p) { p.Reliable(1, {getOptions()}); }, {options, Ack2}},
        {"a duplicate is answered, not rerun", [&](TPeer& p) { p.Reliable(1, {getOptions()}); }, {Ack2}},
        {"one ahead does not run", [&](TPeer& p) { p.Reliable(3, {getOptions()}); }, {Ack2}},
        {"the expected one runs", [&](TPeer& p) { p.Reliable(2, {getOptions()}); }, {options, Ack3}},
        {"renegotiation",
         [&](TPeer& p) { p.Send(TPeer::Flow(0, 0, true, true)); },
         {"/osc/flow i 0 i 1 T F"}},
        {"1 after renegotiation", [&](TPeer& p) { p.Reliable(1, {getOptions()}); }, {options, Ack2}},
        {"no answer asked for",
         [&](TPeer& p) {
             p.Send(osc::OSCBundleBytes(
                 1, {TPeer::Flow(2, 0, false, false)->AsOSCBytes(), getOptions()->AsOSCBytes()}));
         },
         {options}},
        {"a plain bundle runs unacknowledged",
         [&](TPeer& p) { p.Send(osc::OSCBundleBytes(1, {getOptions()->AsOSCBytes()})); },
         {options}},
        {"a flow without numbers holds back its bundle",
         [&](TPeer& p) {
             p.Send(osc::OSCBundleBytes(1, {TPeer::Method("/osc/flow", "ss", {"a", "b"})->AsOSCBytes(),
                                            getOptions()->AsOSCBytes()}));
         },
         {}},
        {"the number expected, asked on its own",
         [&](TPeer& p) { p.Send(TPeer::Flow(0, 0, false, true)); },
         {Ack3}},
        {"disconnect is acknowledged",
         [&](TPeer& p) { p.Reliable(3, {TPeer::Method("/osc/disconnect", "")}); },
         {"/osc/flow i 0 i 4 F F"}},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.What);
        s.Send(*Peer);
        EXPECT_EQ(Peer->Receive(300, s.Expected.size() + 1), s.Expected);
    }
    EXPECT_TRUE(Px->WaitFor("disconnect\n")) << Px->Output();
}

TEST_F(PxsimDevice, IgnoredRenegotiationsAndMuting) {
    Start({"--renegotiate-ignore", "2", "--mute-after", "2"});
    for (int k = 0; k < 2; ++k) {
        Peer->Send(TPeer::Flow(0, 0, true, true));
        EXPECT_EQ(Peer->Receive(200), Lines{}) << k;
    }
    Peer->Send(TPeer::Flow(0, 0, true, true));
    EXPECT_EQ(Peer->Receive(1000, 1), Lines{"/osc/flow i 0 i 1 T F"});
    Peer->Reliable(1, {});
    EXPECT_EQ(Peer->Receive(1000, 1), Lines{Ack2});
    Peer->Reliable(2, {}); // the last one answered
    EXPECT_EQ(Peer->Receive(1000, 1), Lines{Ack3});
    Peer->Reliable(3, {});
    Peer->Send(TPeer::Method("/osc/info", ""));
    Peer->Send(TPeer::Flow(0, 0, true, true));
    EXPECT_EQ(Peer->Receive(300), Lines{});
}

// What the controller says about itself, and what the programs store on it: the password is never
// told back, the time stamp keeps its eight bytes as they came, text that would split the answer
// is refused.
TEST_F(PxsimDevice, InfoTellsTheChosenAndTheStoredValues) {
    Start({"--devtype", "7", "--hard-addr", "00AB12", "--dev-ver", "2.9.30", "--app-ver", "3.1.4",
           "--mem-state", "3", "--name", "Truss", "--pass-flags", "31"});
    EXPECT_EQ(Info(), "/osc/info s devtype=7;hard_addr=00AB12;dev_ver=2.9.30;app_ver=3.1.4;name=Truss;"
                      "mem_state=3;timestamp=0;flagsPassword=1F;");
    EXPECT_EQ(Peer->Ask(TPeer::Method("/osc/passGet", "")), Lines{"/osc/passSet i 0 i 31"});

    Peer->Send(TPeer::Method("/osc/setInfo", "ss", {"Stage left", "Front"}));
    Peer->Send(TPeer::Method("/osc/setInfo", "ss", {"a;b=c", ""})); // refused
    Peer->Send(TPeer::Method("/osc/passSet", "ii", {"1234", "33"}));
    Peer->Send(TPeer::Method("/osc/setOptions", "i", {"6"}));
    // The device class sends the double's memory bytes as two big-endian integers.
    Peer->Send(TPeer::Method("/osc/setTimeStamp", "ii",
                             {std::to_string(int32_t(0x0123ABCD)), std::to_string(int32_t(0x89FE0040))}));
    EXPECT_EQ(Info(), "/osc/info s devtype=7;hard_addr=00AB12;dev_ver=2.9.30;app_ver=3.1.4;name=Stage left;"
                      "mem_state=3;timestamp=0123ABCD89FE0040;flagsPassword=21;");
    EXPECT_EQ(Peer->Ask(TPeer::Method("/osc/passGet", "")), Lines{"/osc/passSet i 0 i 33"});
    EXPECT_EQ(Peer->Ask(TPeer::Method("/osc/getOptions", "")), Lines{"/osc/setOptions i 6"});
}

// Each refusal drops the open image with its reason; a complete image is written as its records
// came, which are the record bytes of the update file.
TEST_F(PxsimDevice, ImagesAreCheckedAndWritten) {
    const auto dir = std::filesystem::temp_directory_path() / ("pxsim-device-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Start({"--firmware-out", dir.string()});
    const osc::TBytes sixteen(16, 0x11), thirtyTwo(32, 0x22);
    struct Case {
        const char* What;
        std::vector<IPtr<IOSCMethod>> Sent;
        std::string Logged;
    } cases[] = {
        {"no size", {TPeer::Update(1, 0, 4)}, "image 4 refused size 0"},
        {"too large", {TPeer::Update(1, 16 * 1024 * 1024 + 1, 4)}, "image 4 refused size 16777217"},
        {"no image open",
         {TPeer::Update(2, 16, 0, sixteen)},
         "image none refused a record without an open image"},
        {"a count beyond 255",
         {TPeer::Update(1, 1000, 5), TPeer::Update(2, 256, 0, osc::TBytes(256))},
         "image 5 refused a record of 256 bytes"},
        {"20 bytes need 32 of data",
         {TPeer::Update(1, 1000, 6), TPeer::Update(2, 20, 0, sixteen)},
         "image 6 refused a record of 20 bytes without 32 bytes of data"},
        {"beyond the total",
         {TPeer::Update(1, 30, 7), TPeer::Update(2, 16, 0, sixteen), TPeer::Update(2, 20, 16, thirtyTwo)},
         "image 7 refused 36 bytes of 30"},
        {"an unknown status", {TPeer::Update(1, 30, 8), TPeer::Update(3, 0, 0)}, "image 8 refused status 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto& m : c.Sent)
            Peer->Send(m);
        EXPECT_TRUE(Px->WaitFor(c.Logged + "\n", 2000)) << Px->Output();
    }
    // Records of 0 bytes bring the total no closer: the records kept for the file stay bounded.
    Peer->Send(TPeer::Update(1, 16, 9));
    for (int k = 0; k < 1100; ++k) {
        Peer->Send(TPeer::Update(2, 0, 0));
        if (k % 100 == 0) usleep(2000); // within the socket's buffer
    }
    EXPECT_TRUE(Px->WaitFor("image 9 refused too many records\n", 3000)) << Px->Output().substr(0, 2000);

    testsupport::TDestImage image;
    image.Records = {{0x00010000, std::vector<uint8_t>(20, 0x5A)},
                     {0x00010020, std::vector<uint8_t>(16, 0xA5)}};
    image.TypeCode = 18;
    const osc::TBytes bytes = image.Bytes();
    Peer->Reliable(1, {TPeer::Update(1, 36, 4)});
    size_t at = 4;
    int32_t n = 2;
    for (const auto& r : image.Records) {
        const size_t padded = (r.Data.size() + 15) / 16 * 16;
        Peer->Reliable(n++, {TPeer::Update(2, int32_t(r.Data.size()), int32_t(r.Address),
                                           osc::TBytes(bytes.begin() + long(at + 5),
                                                       bytes.begin() + long(at + 5 + padded)))});
        at += 5 + padded;
    }
    EXPECT_EQ(Peer->Receive(1000, 3), (Lines{Ack2, Ack3, "/osc/flow i 0 i 4 F F"}));
    ASSERT_TRUE(Px->WaitFor("image 4 complete 36\n")) << Px->Output();
    std::ifstream in(dir / "image-4.bin", std::ios::binary);
    const osc::TBytes written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, osc::TBytes(bytes.begin() + 4, bytes.begin() + long(at)));
    std::filesystem::remove_all(dir);
}

// A restart takes the controller off the network for the reboot time; the images completed before
// it then apply, an image cut short leaves the memory broken, and the session and foreign port are
// forgotten.
TEST_F(PxsimDevice, RestartReturnsWithTheImagesApplied) {
    struct Case {
        const char* What;
        std::vector<std::pair<int32_t, int32_t>> Images; // target, bytes sent of 16
        std::string Versions;
    } cases[] = {
        {"boot and application", {{35, 16}, {4, 16}}, "dev_ver=1.9.35;app_ver=4.2.1;name=pxsim;mem_state=0"},
        {"the updater alone", {{0, 16}}, "dev_ver=1.9.30;app_ver=4.0.0;name=pxsim;mem_state=0"},
        {"the application cut short",
         {{35, 16}, {4, 0}},
         "dev_ver=1.9.35;app_ver=4.0.0;name=pxsim;mem_state=1"},
        {"nothing sent", {}, "dev_ver=1.9.30;app_ver=4.0.0;name=pxsim;mem_state=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Start({"--reboot-ms", "300", "--dev-ver", "1.9.30", "--app-ver", "4.0.0", "--update-app-ver", "4.2.1",
               "--mem-state", "3"});
        int32_t n = 1;
        for (const auto& [target, sent] : c.Images) {
            Peer->Reliable(n++, {TPeer::Update(1, 16, target)});
            if (sent) Peer->Reliable(n++, {TPeer::Update(2, 16, 0, osc::TBytes(16))});
        }
        EXPECT_EQ(Peer->Receive(1000, size_t(n - 1)).size(), size_t(n - 1));
        // Answers go to another port until the restart.
        TPeer other(Port);
        Peer->Send(TPeer::Method("/osc/fport", "i", {std::to_string(other.Port)}));
        Peer->Send(TPeer::Method("/osc/getOptions", ""));
        EXPECT_EQ(other.Receive(1000, 1), Lines{"/osc/setOptions i 0"});

        // What follows the restart in its datagram is lost with it: the name stays.
        Peer->Send(osc::OSCBundleBytes(1, {TPeer::Method("/osc/restart", "i", {"1"})->AsOSCBytes(),
                                           TPeer::Method("/osc/setInfo", "ss", {"Lost", ""})->AsOSCBytes()}));
        ASSERT_TRUE(Px->WaitFor("reboot\n")) << Px->Output();
        Peer->Send(TPeer::Method("/osc/info", ""));
        EXPECT_EQ(Peer->Receive(200), Lines{}); // off the network
        ASSERT_TRUE(Px->WaitFor("up devtype=18;")) << Px->Output();
        EXPECT_NE(Px->Output().find(c.Versions), std::string::npos) << Px->Output();
        EXPECT_NE(Info().find(c.Versions), std::string::npos);
        Peer->Reliable(1, {});
        EXPECT_EQ(Peer->Receive(1000, 1), Lines{Ack2});
        Px.reset();
    }
}

TEST_F(PxsimDevice, ARestartWithoutReturnStaysAway) {
    Start({"--reboot-ms", "50", "--no-return"});
    Peer->Send(TPeer::Method("/osc/restart", "i", {"1"}));
    ASSERT_TRUE(Px->WaitFor("reboot\n")) << Px->Output();
    Peer->Send(TPeer::Method("/osc/info", ""));
    EXPECT_EQ(Peer->Receive(400), Lines{});
    EXPECT_FALSE(Px->WaitFor("up ", 100)) << Px->Output();
}

// "/osc/setNetInfo" as the Ethernet interface sends it: the slot, then address, mask and gateway as
// numbers whose most significant byte is the first octet, then the flag.
TEST_F(PxsimDevice, NetInfoIsStored) {
    Start({});
    auto net = TPeer::Method("/osc/setNetInfo", "iiiiT",
                             {"1", "167772165", std::to_string(int32_t(0xFF000000)), "167772161"});
    Peer->Send(net);
    EXPECT_TRUE(Px->WaitFor("net 1 10.0.0.5|255.0.0.0|10.0.0.1|1\n")) << Px->Output();
    auto bad = TPeer::Method("/osc/setNetInfo", "iiiiT", {"2", "1", "1", "1"}); // no slot 2
    Peer->Send(bad);
    Peer->Send(TPeer::Method("/osc/setNetInfo", "iii", {"0", "1", "1"})); // too short
    Peer->Send(TPeer::Method("/osc/setNetInfo", "iiiiF", {"0", "-1062731420", "-256", "0"}));
    EXPECT_TRUE(Px->WaitFor("net 0 192.168.1.100|255.255.255.0|0.0.0.0|0\n")) << Px->Output();
    EXPECT_EQ(Px->Output().find("net 2"), std::string::npos);
    EXPECT_EQ(Px->Output().find("net 0 0.0.0.1"), std::string::npos);
}
