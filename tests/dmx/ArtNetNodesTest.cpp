#include "dmx/DMX.ArtNet.Nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "dmx/DMXOutput.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/Hex.h"

using namespace dmx;
using foundation::Supports;
using platform::testing::TFakeAdapters;
using platform::testing::TFakeUdpNetwork;
using platform::testing::TVirtualLoop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testsupport::Hex;

namespace {

using TPacket = std::vector<uint8_t>;

void Put(TPacket& p, size_t at, const TPacket& bytes) {
    std::copy(bytes.begin(), bytes.end(), p.begin() + ptrdiff_t(at));
}
void PutText(TPacket& p, size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), p.begin() + ptrdiff_t(at));
}

// A node's reply, field by field: "Stage Left" at 10.0.0.5, Net 3, Sub-Net 1, four ports of which
// 0 and 2 put out DMX512 (universes 2 and 7), 1 is an input and 3 an output of another protocol.
TPacket NodeReply(const std::string& AShortName = "Stage Left", uint8_t ABindIndex = 1) {
    TPacket p(239, 0);
    PutText(p, 0, "Art-Net");
    Put(p, 8, Hex("00 21"));        // OpPollReply, low byte first
    Put(p, 10, Hex("0A 00 00 05")); // IP
    Put(p, 14, Hex("36 19"));       // port 6454, low byte first
    Put(p, 16, Hex("02 07"));       // firmware 2.7
    Put(p, 18, Hex("03 01"));       // Net, Sub-Net
    Put(p, 20, Hex("12 34 00 F0")); // OEM, UBEA, Status1
    Put(p, 24, Hex("4C 41"));       // ESTA code "AL", low byte first
    PutText(p, 26, AShortName);
    PutText(p, 44, "Stage Left Rack, four ports");
    PutText(p, 108, "#0001 [0042] Power On Tests successful");
    Put(p, 172, Hex("00 04"));             // NumPorts
    Put(p, 174, Hex("80 40 80 85"));       // port types: DMX out, DMX in, DMX out, another protocol out
    Put(p, 182, Hex("80 00 80 80"));       // good output
    Put(p, 190, Hex("02 00 07 09"));       // SwOut
    Put(p, 200, Hex("00"));                // a node
    Put(p, 201, Hex("00 1B 21 3A 4F 60")); // MAC
    Put(p, 207, Hex("0A 00 00 05"));       // BindIp
    p[211] = ABindIndex;
    return p;
}

} // namespace

TEST(ArtNetPoll, PollIsByteExact) {
    EXPECT_EQ(BuildArtPoll(), Hex("41 72 74 2D 4E 65 74 00 00 20 00 0E 02 00"));
    EXPECT_TRUE(IsArtPoll(BuildArtPoll().data(), ArtPollSize));
    EXPECT_FALSE(IsArtPoll(BuildArtPoll().data(), ArtPollSize - 1));
}

TEST(ArtNetPoll, ReplyIsReadFromGoldenBytes) {
    const TPacket p = NodeReply();
    const auto r = ParseArtPollReply(p.data(), p.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->IP, 0x0A000005u);
    EXPECT_EQ(r->Port, 6454);
    EXPECT_EQ(r->VersInfo, 0x0207);
    EXPECT_EQ(r->Oem, 0x1234);
    EXPECT_EQ(r->EstaMan, 0x414C);
    EXPECT_EQ(r->ShortName, "Stage Left");
    EXPECT_EQ(r->LongName, "Stage Left Rack, four ports");
    EXPECT_EQ(r->NodeReport, "#0001 [0042] Power On Tests successful");
    EXPECT_EQ(r->NumPorts, 4);
    EXPECT_EQ(r->MAC, (std::array<uint8_t, 6>{0x00, 0x1B, 0x21, 0x3A, 0x4F, 0x60}));
    EXPECT_EQ(r->BindIndex, 1);
    const auto ports = r->OutputPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Index, 0);
    EXPECT_EQ(ports[0].PortAddress, 0x0312);
    EXPECT_EQ(PortAddressText(ports[0].PortAddress), "3:1:2");
    EXPECT_EQ(ports[1].Index, 2);
    EXPECT_EQ(PortAddressText(ports[1].PortAddress), "3:1:7");
}

TEST(ArtNetPoll, RepliesOfTheWrongSizeOrKindAreRefused) {
    TPacket p = NodeReply();
    struct TCase {
        size_t Size;
        bool Ok;
    } sizes[] = {{0, false}, {10, false}, {206, false}, {207, true}, {239, true}, {512, true}, {513, false}};
    for (const auto& c : sizes) {
        TPacket q = p;
        q.resize(c.Size, 0);
        EXPECT_EQ(bool(ParseArtPollReply(q.data(), q.size())), c.Ok) << c.Size;
    }
    // A short one has no binding: the fields it lacks read as zero.
    EXPECT_EQ(ParseArtPollReply(p.data(), 207)->BindIndex, 0);
    TPacket poll = p;
    Put(poll, 8, Hex("00 20"));
    EXPECT_FALSE(ParseArtPollReply(poll.data(), poll.size()));
    TPacket id = p;
    id[3] = 'x';
    EXPECT_FALSE(ParseArtPollReply(id.data(), id.size()));
    // Names that fill their fields without a zero end with the field; control characters are blanked.
    TPacket full = p;
    std::memset(full.data() + 26, 'A', 18);
    std::memset(full.data() + 44, 'B', 64);
    full[26] = '\n';
    const auto r = ParseArtPollReply(full.data(), full.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ShortName, " " + std::string(17, 'A'));
    EXPECT_EQ(r->LongName, std::string(64, 'B'));
    // More than four ports are four.
    TPacket many = p;
    many[173] = 200;
    EXPECT_EQ(ParseArtPollReply(many.data(), many.size())->NumPorts, 4);
}

TEST(ArtNetPoll, OurReplyIsByteExact) {
    TArtPollReply r;
    r.IP = 0x0A000001;
    r.BindIp = 0x0A000001;
    r.BindIndex = 1;
    r.VersInfo = 0x0100;
    r.Status1 = 0xD0;
    r.Status2 = 0x08;
    r.Style = ArtStyleController;
    r.ShortName = "Lumacue512";
    r.LongName = "Lumacue512 on stage";
    r.NodeReport = "#0001 [0000] ok";
    TPacket expected(239, 0);
    PutText(expected, 0, "Art-Net");
    Put(expected, 8, Hex("00 21 0A 00 00 01 36 19 01 00 00 00 00 FF 00 D0 00 00"));
    PutText(expected, 26, "Lumacue512");
    PutText(expected, 44, "Lumacue512 on stage");
    PutText(expected, 108, "#0001 [0000] ok");
    Put(expected, 200, Hex("01"));
    Put(expected, 207, Hex("0A 00 00 01 01 08"));
    EXPECT_EQ(BuildArtPollReply(r), expected);
    // And it reads back.
    const auto back = ParseArtPollReply(expected.data(), expected.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ShortName, "Lumacue512");
    EXPECT_TRUE(back->OutputPorts().empty());
}

namespace {

class ArtNetNodesTest : public ::testing::Test {
protected:
    ArtNetNodesTest() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        SetArtNetIdentity({"Lumacue512", "Lumacue512 DMX512 console"});
        DMXOutput()->OnInterfaceChange = [this](TDMXOutput*, IDMXNamedInterface* i, TDMXInterfaceEvent e) {
            Events.emplace_back(e == deAdded ? "+" + i->GetName() : "-" + i->GetName(), Loop.Now());
        };
    }
    ~ArtNetNodesTest() override {
        Nodes.reset();
        FinalizeDMXOutput();
    }

    // What a node sends to our port.
    void FromNode(const std::string& AFrom, const TPacket& AData) {
        Net.DeliverTo("10.0.0.1", 6454, AData, AFrom);
    }
    // The ArtPolls sent since the last call, by destination.
    std::vector<std::string> Polls() {
        std::vector<std::string> to;
        for (const auto& s : Net.Take())
            if (IsArtPoll(s.Data.data(), s.Data.size())) to.push_back(s.ToAddress);
        return to;
    }
    IDMXNamedInterface* Output(const std::string& AName) { return DMXOutput()->getDMXInterfaceN(AName); }

    TVirtualLoop Loop;
    TFakeUdpNetwork Net;
    TFakeAdapters Adapters{
        {{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}},
         {"eth1", 3, {{"192.168.5.2", "255.255.0.0"}, {"172.16.0.1", "255.255.255.255"}}}}};
    std::unique_ptr<TArtNetNodes> Nodes = std::make_unique<TArtNetNodes>();
    std::vector<std::pair<std::string, int64_t>> Events;
};

} // namespace

TEST_F(ArtNetNodesTest, PollsEveryLocalNetworkEveryThreeSeconds) {
    Nodes->Start();
    EXPECT_THAT(Polls(), ElementsAre("10.0.0.255", "192.168.255.255")); // a /32 has nobody to ask
    ASSERT_EQ(Net.BoundTo(6454).size(), 1u);
    EXPECT_TRUE(Net.BoundTo(6454)[0]->Broadcast());
    Loop.Advance(2999);
    EXPECT_THAT(Polls(), IsEmpty());
    Loop.Advance(1);
    EXPECT_THAT(Polls(), ElementsAre("10.0.0.255", "192.168.255.255"));
    Nodes->Stop();
    EXPECT_TRUE(Net.BoundTo(6454).empty());
    Loop.Advance(10000);
    EXPECT_THAT(Polls(), IsEmpty());
}

TEST_F(ArtNetNodesTest, EveryOutputPortOfANodeIsAnOutputWithTheNodesInformation) {
    Nodes->Start();
    FromNode("10.0.0.5", NodeReply());
    ASSERT_EQ(DMXOutput()->GetDMXInterfaceCount(), 2);
    auto* first = Output("Stage Left (10.0.0.5 3:1:2)");
    auto* second = Output("Stage Left (10.0.0.5 3:1:7)");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetHardwareID(), "10.0.0.5/3:1:2");
    auto info = Supports<IDMXOutputInfo>(first);
    ASSERT_TRUE(info);
    EXPECT_THAT(info->GetInfoLines(),
                ElementsAre(Pair("Long name", "Stage Left Rack, four ports"),
                            Pair("Report", "#0001 [0042] Power On Tests successful"), Pair("Firmware", "2.7"),
                            Pair("MAC", "00:1b:21:3a:4f:60"), Pair("Address", "10.0.0.5"),
                            Pair("Port-Address", "3:1:2")));
    // The short name names the first output port only.
    EXPECT_EQ(info->GetActivationName(), "Stage Left");
    EXPECT_EQ(Supports<IDMXOutputInfo>(second)->GetActivationName(), "");
    // A second reply changes nothing in the list but what the lines say.
    TPacket again = NodeReply();
    PutText(again, 108, "#0001 [0043] Power On Tests successful");
    FromNode("10.0.0.5", again);
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 2);
    EXPECT_EQ(info->GetInfoLines()[1].second, "#0001 [0043] Power On Tests successful");
    // A node of several bind indexes answers once per index: each with its own ports.
    TPacket bound = NodeReply("Stage Left", 2);
    Put(bound, 190, Hex("04 00 00 00"));
    FromNode("10.0.0.5", bound);
    EXPECT_TRUE(Output("Stage Left (10.0.0.5 3:1:4)"));
    EXPECT_EQ(Supports<IDMXOutputInfo>(Output("Stage Left (10.0.0.5 3:1:4)"))->GetActivationName(), "");
}

TEST_F(ArtNetNodesTest, ActivatedPortGetsArtDmxUnicastAtItsAddressWithTheKeepAlive) {
    Nodes->Start();
    FromNode("10.0.0.5", NodeReply());
    auto intf = Supports<IDMXInterface>(Output("Stage Left (10.0.0.5 3:1:7)"));
    ASSERT_TRUE(intf);
    Net.Take();
    DMXOutput()->SetActiveDMXInterface(intf.get());
    intf->setDMXCh(0, 200);
    auto sent = Net.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ToAddress, "10.0.0.5");
    EXPECT_EQ(sent[0].ToPort, 6454);
    ASSERT_EQ(sent[0].Data.size(), 530u);
    EXPECT_EQ(sent[0].Data[14], 0x17); // SubUni: Sub-Net 1, Universe 7
    EXPECT_EQ(sent[0].Data[15], 0x03); // Net
    EXPECT_EQ(sent[0].Data[18], 200);
    // The one socket on the port serves both: polls and ArtDmx leave from it.
    EXPECT_EQ(Net.BoundTo(6454).size(), 1u);
    Loop.Advance(1500);
    auto refresh = Net.Take();
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ(refresh.back().ToAddress, "10.0.0.5");
    EXPECT_EQ(refresh.back().Data[18], 200);
}

TEST_F(ArtNetNodesTest, ANodeThatMissesThreePollsLeavesAndTheOtherStays) {
    Nodes->Start(); // polls at 0, 3000, 6000, ...
    TPacket other = NodeReply("Truss");
    Put(other, 190, Hex("05 00 00 00"));
    Put(other, 174, Hex("80 00 00 00"));
    // Both answer each poll until 6 s; then 10.0.0.6 falls silent.
    for (int poll = 0; poll <= 6; ++poll) {
        FromNode("10.0.0.5", NodeReply());
        if (poll <= 2) FromNode("10.0.0.6", other);
        Loop.Advance(3000);
    }
    EXPECT_THAT(Nodes->Nodes(), ElementsAre(Pair("10.0.0.5", 1)));
    std::vector<std::pair<std::string, int64_t>> removed;
    for (const auto& e : Events)
        if (e.first[0] == '-') removed.push_back(e);
    // Last heard just after the poll at 6 s; the polls at 9, 12 and 15 s go unanswered.
    EXPECT_THAT(removed, ElementsAre(Pair("-Truss (10.0.0.6 3:1:5)", 18000)));
    EXPECT_TRUE(Output("Stage Left (10.0.0.5 3:1:2)"));
}

TEST_F(ArtNetNodesTest, TheActivePortLeavesWithItsNodeAndIsActiveAgainWhenItAnswers) {
    Nodes->Start();
    FromNode("10.0.0.5", NodeReply());
    auto* entry = Output("Stage Left (10.0.0.5 3:1:2)");
    DMXOutput()->SetActiveDMXInterface(Supports<IDMXInterface>(entry).get());
    DMXOutput()->setDMXCh(4, 77);
    Loop.Advance(12000); // silent: gone at the fourth poll
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    EXPECT_EQ(DMXOutput()->GetWaitingFor(), "Stage Left (10.0.0.5 3:1:2)");
    DMXOutput()->setDMXCh(5, 88); // moved while it was away
    Net.Take();
    FromNode("10.0.0.5", NodeReply());
    Loop.Advance(0);
    IDMXInterface* active = DMXOutput()->GetActiveDMXInterface();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->GetHardwareID(), "10.0.0.5/3:1:2");
    const auto sent = Net.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().ToAddress, "10.0.0.5");
    EXPECT_EQ(sent.back().Data[18 + 4], 77);
    EXPECT_EQ(sent.back().Data[18 + 5], 88);
}

TEST_F(ArtNetNodesTest, RepliesFromOurselvesFromBeyondTheNetworksOrBeyondTheCapAreIgnored) {
    Nodes->Start();
    FromNode("10.0.0.1", NodeReply());  // our own address
    FromNode("127.0.0.1", NodeReply()); // loopback
    FromNode("10.9.0.5", NodeReply());  // no local network holds it
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
    TPacket one = NodeReply();
    Put(one, 174, Hex("80 00 00 00"));
    for (int i = 0; i < 300; ++i)
        FromNode("192.168." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1), one);
    EXPECT_EQ(Nodes->Nodes().size(), 256u);
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 256);
    // The nodes known keep refreshing while full.
    Loop.Advance(3000);
    FromNode("192.168.0.1", one);
    Loop.Advance(9000);
    EXPECT_THAT(Nodes->Nodes(), ElementsAre(Pair("192.168.0.1", 1)));
}

TEST_F(ArtNetNodesTest, AnswersAPollWithItsReplyToThePollerOnly) {
    Nodes->Start();
    Net.Take();
    FromNode("10.0.0.1", BuildArtPoll()); // our own poll, come back
    EXPECT_THAT(Net.Take(), IsEmpty());
    FromNode("10.0.0.8", BuildArtPoll());
    auto sent = Net.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ToAddress, "10.0.0.8");
    EXPECT_EQ(sent[0].ToPort, 6454);
    const auto reply = ParseArtPollReply(sent[0].Data.data(), sent[0].Data.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->IP, 0x0A000001u); // our address on the poller's network
    EXPECT_EQ(reply->ShortName, "Lumacue512");
    EXPECT_EQ(reply->LongName, "Lumacue512 DMX512 console");
    EXPECT_EQ(reply->Style, ArtStyleController);
    // A flood of polls from one controller gets one reply a second.
    for (int i = 0; i < 50; ++i)
        FromNode("10.0.0.8", BuildArtPoll());
    EXPECT_THAT(Net.Take(), IsEmpty());
}
