/*
 * Drives sACN outputs through a virtual loop and a fake UDP network, and checks the bytes and
 * timing of what goes on the wire. The fixture installs the DMX output registry with a fixed
 * source identity. Open creates an output and the interface used to drive it. Run advances virtual
 * time one millisecond at a time while Collect stamps each packet taken from the fake network with
 * the current time, and Data and Discovery split those packets by destination. The last test,
 * outside the fixture, checks that the source CID is made once and then kept in a config file.
 */
#include "dmx/DMX.Delegate.sACN.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dmx/DMXOutput.h"
#include "foundation/EnvironmentVars.h"
#include "foundation/Exceptions.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/Hex.h"
#include "tests/support/ScopedEnv.h"

using namespace dmx;
using foundation::Supports;
using platform::testing::TFakeUdpNetwork;
using platform::testing::TVirtualLoop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::Hex;

namespace {

using TPacket = std::vector<uint8_t>;

// Priority 100, an empty destination and TTL 1 are the defaults most tests rely on. With an empty
// destination the packets go to the universe's multicast group, as the cases for universes 1 and 7
// show.
TsACNSpec Spec(int32_t AUniverse, int32_t APriority = 100, std::string ADest = "", int32_t ATTL = 1) {
    return {AUniverse, APriority, std::move(ADest), ATTL};
}

// Every packet's CID and name fields must match this identity byte for byte.
const TsACNIdentity TestIdentity{
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x47, 0x08, 0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10},
    "Lumacue512@stage"};

// The name field: the text, then zeros to 64 bytes.
std::string NameField() {
    std::string hex = "4C 75 6D 61 63 75 65 35 31 32 40 73 74 61 67 65"; // Lumacue512@stage
    // The 16 characters of text plus 48 zero bytes fill the 64-byte field.
    for (int i = 16; i < 64; ++i)
        hex += " 00";
    return hex;
}

// The 126 bytes before the channels, typed out field by field.
TPacket DataHeader(const char* APrioritySeqOptionsUniverse) {
    // Offsets follow from the field sizes: preamble and id 0..15, root 16..21, CID 22..37, framing
    // 38..43, name 44..107, priority 108, sync address 109..110, sequence 111, options 112,
    // universe 113..114, DMP 115..125. Each length runs from its layer's start to the end of the
    // 638-byte packet: 638-16 = 622, 638-38 = 600 and 638-115 = 523.
    return Hex(std::string("00 10 00 00 41 53 43 2D 45 31 2E 31 37 00 00 00 " // preamble, ACN id
                           "72 6E 00 00 00 04 "                               // root: 622 bytes, data
                           "01 02 03 04 05 06 47 08 89 0A 0B 0C 0D 0E 0F 10 " // CID
                           "72 58 00 00 00 02 ") +                            // framing: 600, data
               NameField() +
               " " + APrioritySeqOptionsUniverse +   // priority .. universe
               " 72 0B 02 A1 00 00 00 01 02 01 00"); // DMP: 523, 513 values
}

// Channel values start right after the 126-byte header.
TPacket Levels(const TPacket& p) {
    return TPacket(p.begin() + 126, p.end());
}

struct TSend {
    int64_t At;
    TFakeUdpNetwork::TSent Packet;
};

class sACNTest : public ::testing::Test {
protected:
    // Each test starts with a freshly installed output registry whose sACN packets carry
    // TestIdentity.
    sACNTest() {
        SetsACNIdentity(TestIdentity);
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXsACN();
    }
    // Both references are released before FinalizeDMXOutput, so an output still open at the end of
    // a test leaves the registry first.
    ~sACNTest() override {
        Intf.reset();
        Root.reset();
        FinalizeDMXOutput();
    }

    // Root holds the output as created, and Intf is Root queried for IDMXInterface, used for
    // channels and activation.
    void Open(const TsACNSpec& Spec) {
        Root = NewsACNOutput(Spec);
        Intf = Supports<IDMXInterface>(Root);
    }

    // Runs virtual time a millisecond at a time for AMs, noting when each packet left.
    void Run(int64_t AMs) {
        // Collecting before each advance stamps a packet with the millisecond in which it was
        // sent. The final Collect catches packets sent at time AMs itself, which is why the
        // discovery packet at 20000 is seen after Run(20000).
        for (int64_t t = 0; t < AMs; ++t) {
            Collect();
            Loop.Advance(1);
        }
        Collect();
    }
    void Collect() {
        for (auto& s : Net.Take())
            Sends.push_back({Loop.Now(), std::move(s)});
    }
    // The data packets (port 5568, not to the discovery group) and the discovery packets.
    std::vector<TSend> Data() const { return Filter(false); }
    std::vector<TSend> Discovery() const { return Filter(true); }
    // Packets are split only by destination address, so anything not sent to the discovery group
    // counts as data.
    std::vector<TSend> Filter(bool ADiscovery) const {
        std::vector<TSend> out;
        for (const auto& s : Sends)
            if ((s.Packet.ToAddress == "239.255.250.214") == ADiscovery) out.push_back(s);
        return out;
    }

    TVirtualLoop Loop;
    TFakeUdpNetwork Net;
    IPtr<IDMXNamedInterfaceDelegate> Root;
    IPtr<IDMXInterface> Intf;
    std::vector<TSend> Sends;
};

} // namespace

TEST_F(sACNTest, DataPacketsAreByteExact) {
    struct TCase {
        TsACNSpec Spec;
        const char* Fields; // priority, sync address, sequence, options, universe
        const char* To;
    } cases[] = {
        {Spec(1), "64 00 00 00 00 00 01", "239.255.0.1"},
        {Spec(63999, 200, "10.0.0.7"), "C8 00 00 00 00 F9 FF", "10.0.0.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Spec.Universe);
        Open(c.Spec);
        // The second case starts at the virtual time where the first left off, so its times are
        // taken relative to start.
        const int64_t start = Loop.Now();
        Intf->SetActive(true);
        Intf->setDMXCh(0, 10);
        Intf->setDMXCh(511, 255);
        Run(30);
        const auto data = Data();
        ASSERT_GE(data.size(), 2u);
        // Activation sends the (empty) universe at once; the two changes leave together a frame later.
        EXPECT_EQ(data[0].At, start);
        // Both channel changes made right after activation are coalesced into one packet, sent one
        // 23 ms frame later.
        EXPECT_EQ(data[1].At, start + 23);
        const TPacket& p = data[1].Packet.Data;
        // The packet is 126 header bytes plus 512 channels.
        ASSERT_EQ(p.size(), 638u);
        TPacket header = DataHeader(c.Fields);
        header[111] = 1; // the second packet of this universe
        EXPECT_EQ(TPacket(p.begin(), p.begin() + 126), header);
        TPacket levels(512, 0);
        levels[0] = 10;
        levels[511] = 255;
        EXPECT_EQ(Levels(p), levels);
        EXPECT_EQ(data[1].Packet.ToAddress, c.To);
        EXPECT_EQ(data[1].Packet.ToPort, 5568);
        // The sending port belongs to exactly one socket on the fake network.
        EXPECT_EQ(Net.BoundTo(data[1].Packet.FromPort).size(), 1u);
        // Releasing an active output sends Stream_Terminated packets, as the termination test
        // shows. Net.Take() drops them so the next case starts with an empty capture.
        Intf.reset();
        Root.reset();
        Sends.clear();
        Net.Take();
    }
}

TEST_F(sACNTest, ChangeThenThreeRepeatsThenKeepAliveUnderASecond) {
    Open(Spec(7));
    Intf->SetActive(true);
    Run(100);
    Intf->setDMXCh(5, 99); // at 100: the last packet left at 69, so it goes at once
    Run(2000);
    std::vector<int64_t> at;
    std::vector<uint8_t> sequence, ch5;
    for (const auto& s : Data()) {
        at.push_back(s.At);
        sequence.push_back(s.Packet.Data[111]);
        ch5.push_back(s.Packet.Data[126 + 5]);
    }
    // Activation at 0 is followed by three repeats 23 ms apart. The change at 100 is sent and
    // repeated the same way, and after that the universe is resent every 900 ms as a keep-alive.
    EXPECT_THAT(at, ElementsAre(0, 23, 46, 69, 100, 123, 146, 169, 1069, 1969));
    // The sequence byte rises by one for every packet, repeats and keep-alives included.
    EXPECT_THAT(sequence, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_THAT(ch5, ElementsAre(0, 0, 0, 0, 99, 99, 99, 99, 99, 99));
    EXPECT_EQ(Data()[0].Packet.ToAddress, "239.255.0.7");
}

TEST_F(sACNTest, ABurstSendsAtMostOnePacketPerFrameAndItsLastValue) {
    Open(Spec(2));
    Intf->SetActive(true);
    Run(1000);
    Sends.clear();
    // A fast fader sweep: 200 values, one a millisecond.
    for (int v = 1; v <= 200; ++v) {
        Intf->setDMXCh(0, uint8_t(v));
        Run(1);
    }
    Run(200);
    const auto data = Data();
    ASSERT_FALSE(data.empty());
    // Consecutive packets stay at least one 23 ms frame apart, however fast the values change.
    for (size_t i = 1; i < data.size(); ++i)
        EXPECT_GE(data[i].At - data[i - 1].At, 23) << i;
    // In integer arithmetic 200u / 22 is 9, so at most 14 packets are allowed for the 200 ms sweep
    // plus the 200 ms after it.
    EXPECT_LE(data.size(), 200u / 22 + 5);
    // The last change arrives, and is repeated three times.
    ASSERT_GE(data.size(), 4u);
    // The last four packets carry value 200: the final change and its three repeats.
    for (size_t i = data.size() - 4; i < data.size(); ++i)
        EXPECT_EQ(data[i].Packet.Data[126], 200);
}

TEST_F(sACNTest, MasterAndBlackOutScaleTheLevelsSent) {
    Open(Spec(3));
    Intf->SetActive(true);
    Intf->setDMXCh(0, 255);
    Intf->setDMXCh(1, 1);
    Intf->SetDMXMaster(128);
    Run(30);
    auto p = Data().back().Packet.Data;
    // With master 128, level 255 goes out as 128 and level 1 drops to 0.
    EXPECT_EQ(p[126], 128);
    EXPECT_EQ(p[127], 0);
    Intf->SetBlackOut(true);
    Run(30);
    p = Data().back().Packet.Data;
    EXPECT_EQ(Levels(p), TPacket(512, 0));
    EXPECT_EQ(Intf->getDMXCh(0), 255); // the desk keeps its values
}

TEST_F(sACNTest, StreamTerminatedThreeTimesOnDeactivationAndOnRemoval) {
    // Each pass ends the stream a different way. Both ways must send three terminated packets at
    // once, without virtual time advancing.
    for (bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removal" : "deactivation");
        Open(Spec(9));
        Intf->SetActive(true);
        Intf->setDMXCh(0, 50);
        Run(2000);
        Sends.clear();
        if (removal) {
            Intf.reset();
            Root.reset(); // leaves the registry while active
            EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
        } else {
            DMXOutput()->SetActiveDMXInterface(nullptr); // as the program does on its way out
        }
        Collect();
        const auto data = Data();
        ASSERT_EQ(data.size(), 3u);
        // The three packets continue the stream's sequence and still carry the last levels, with
        // the options byte set to Stream_Terminated.
        uint8_t seq = data[0].Packet.Data[111];
        for (const auto& s : data) {
            EXPECT_EQ(s.Packet.Data[112], 0x40); // Stream_Terminated
            EXPECT_EQ(s.Packet.Data[111], seq++);
            EXPECT_EQ(s.Packet.Data[126], 50);
        }
        Sends.clear();
        Run(12000);
        EXPECT_THAT(Sends, IsEmpty()) << "nothing after the end of the stream, no discovery either";
        // The socket is released along with the stream.
        EXPECT_TRUE(Net.BoundTo(data[0].Packet.FromPort).empty());
        Intf.reset();
        Root.reset();
    }
}

TEST_F(sACNTest, UniverseDiscoveryListsTheUniverseEveryTenSeconds) {
    Open(Spec(300));
    Intf->SetActive(true);
    // Discovery starts at activation and repeats every 10000 ms. Because Run collects at its final
    // millisecond, the packet at 20000 is the third one seen.
    Run(20000);
    auto discovery = Discovery();
    ASSERT_EQ(discovery.size(), 3u);
    EXPECT_EQ(discovery[0].At, 0);
    EXPECT_EQ(discovery[1].At, 10000);
    EXPECT_EQ(discovery[2].At, 20000);
    EXPECT_EQ(discovery[0].Packet.ToPort, 5568);
    // The sizes derive from the 122-byte packet: root 122-16 = 106, framing 122-38 = 84 and list
    // 122-112 = 10. Universe 300 is 0x012C.
    const TPacket expected = Hex(std::string("00 10 00 00 41 53 43 2D 45 31 2E 31 37 00 00 00 "
                                             "70 6A 00 00 00 08 " // root: 106 bytes, extended
                                             "01 02 03 04 05 06 47 08 89 0A 0B 0C 0D 0E 0F 10 " // CID
                                             "70 54 00 00 00 02 ") + // framing: 84, discovery
                                 NameField() +
                                 " 00 00 00 00 "            // reserved
                                 "70 0A 00 00 00 01 00 00 " // list: 10 bytes, page 0 of 0
                                 "01 2C");                  // universe 300
    EXPECT_EQ(discovery[0].Packet.Data, expected);
}

TEST_F(sACNTest, OutputIsNamedAfterItsUniverseAndRefusesWhatIsOutOfRange) {
    Open(Spec(42, 100, "10.0.0.8"));
    EXPECT_EQ(Intf->GetName(), "sACN universe 42");
    EXPECT_EQ(Intf->GetHardwareID(), "sacn:42@10.0.0.8");
    EXPECT_EQ(DMXOutput()->getDMXInterfaceN("sACN universe 42"),
              static_cast<IDMXNamedInterface*>(Intf.get()));
    auto sacn = Supports<IDMXsACNInterfaceDelegate>(Intf);
    ASSERT_TRUE(sacn);
    EXPECT_EQ(sacn->getUniverse(), 42);
    EXPECT_EQ(sacn->getDestIP(), "10.0.0.8");
    // Each rejected spec breaks one range: universe 0 or 64000, priority -1 or 201, an IPv4 octet
    // above 255, or TTL 0.
    for (const TsACNSpec& bad :
         {Spec(0), Spec(64000), Spec(1, -1), Spec(1, 201), Spec(1, 100, "10.0.0.256"), Spec(1, 100, "", 0)})
        EXPECT_THROW(NewsACNOutput(bad), foundation::Exception) << bad.Universe << " " << bad.Priority;
    // Failed constructions register nothing, so only the output opened above is counted.
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1);
}

TEST_F(sACNTest, TheTTLIsSetAndAFailedSendReachesTheCallerOnly) {
    Open(Spec(11, 100, "", 5));
    Intf->SetActive(true);
    // Activation sends a packet at once, so the first packet taken gives the source port that
    // identifies the socket and its multicast TTL.
    const auto bound = Net.BoundTo(Net.Take().at(0).FromPort);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0]->MulticastTTL(), 5);
    Run(200);
    Net.FailSends = true;
    // After Run(200) the last send is more than a frame back, so the change is sent inside
    // setDMXCh and the send error reaches the caller.
    EXPECT_THROW(Intf->setDMXCh(0, 1), foundation::EOSError);
    Run(3000); // the keep-alive fails quietly and keeps trying
    Net.FailSends = false;
    Sends.clear();
    Run(1000);
    ASSERT_FALSE(Data().empty());
    // The value that failed to send is kept, and it goes out once sends work again.
    EXPECT_EQ(Data().back().Packet.Data[126], 1);
}

TEST(sACNCID, MadeOnceAndKeptInTheConfigFolder) {
    testsupport::TTempFolder tmp;
    testsupport::TScopedEnv env;
    // Pointing XDG_CONFIG_HOME into a temporary folder keeps the CID file out of the user's real
    // config folder.
    env.Set("XDG_CONFIG_HOME", tmp.Folder() + "config");
    const std::string file = foundation::GetConfigPath("Tarvex", "Lumacue") + "sacn-cid";
    EXPECT_EQ(file, tmp.Folder() + "config/Tarvex/Lumacue/sacn-cid");
    const TsACNCID first = LoadOrMakesACNCID(file);
    EXPECT_EQ(first[6] >> 4, 4); // a random (version 4) UUID
    EXPECT_EQ(first[8] & 0xC0, 0x80);
    EXPECT_EQ(LoadOrMakesACNCID(file), first) << "the same source after a restart";
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, sACNCIDText(first));
    // 36 characters is the hyphenated UUID text form.
    EXPECT_EQ(text.size(), 36u);

    // An unreadable file is replaced by a new CID, and that new CID is kept across later loads.
    std::ofstream(file) << "not a uuid";
    const TsACNCID second = LoadOrMakesACNCID(file);
    EXPECT_NE(second, first);
    EXPECT_EQ(LoadOrMakesACNCID(file), second);
}
