// pxsim's older controllers found and readdressed: the Reply Discover typed from the protocol's
// table in both byte orders, then the program on loopback with several controllers answering from
// their own addresses (or a forged one), Set IP moving a controller, Reset silencing it for a while.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/Hex.h"
#include "tests/support/PxsimProcess.h"
#include "tools/pxsim/LegacyLink.h"
#include "tools/pxsim/Options.h"

using pxsim::TLegacyBytes;
using testsupport::Hex;

namespace {

// A version 9 big-endian datagram from the host.
TLegacyBytes FromHost(uint16_t Orden, uint32_t Number, const std::string& Rest = "") {
    char head[64];
    // The header is mark, version, Orden in four hex digits, the fixed 0010, Number in eight, then
    // four zero bytes, and Rest follows it. For example, FromHost(23, 0, "00000000") is "4542 0009
    // 0017 0010 00000000 00000000 00000000". The text is at most 38 characters, so 64 leaves room.
    std::snprintf(head, sizeof head, "4542 0009 %04X 0010 %08X 00000000 ", unsigned(Orden), unsigned(Number));
    return Hex(head + Rest);
}

// A whole Discover is 20 bytes, code 0002. The little-endian form swaps each two-byte field and
// leaves the zero words as they are.
const std::string DiscoverBE = "4542 0009 0002 0000 00000000 00000000 00000000";
const std::string DiscoverLE = "4245 0900 0200 0000 00000000 00000000 00000000";
// Forty hex digits make twenty zero bytes, used to fill a field out to its width.
const std::string Zeros20 = "0000000000 0000000000 0000000000 0000000000";

// The texts of the reply: "Truss" in 20 bytes, "Stage left" in 48.
const std::string TrussText = "5472757373" + std::string(30, '0');
// Each text is padded with zero bytes to its field width. Forty hex digits are 20 bytes and 96 are
// 48.
const std::string StageLeftText = "5374616765206C656674" + std::string(76, '0');

TEST(LegacyDiscover, RepliesInTheByteOrderAskedWithEveryField) {
    pxsim::TLegacyOptions o;
    o.Address = "127.0.0.2";
    o.Mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    o.MacGiven = true;
    o.Type = 0x0112;
    o.VBoot = 14;
    o.VHardware = 2;
    o.VDisp = 3;
    o.MemInv = 3;
    o.First = true;
    o.PassFlags = 0x01020304;
    o.Name = "Stage left";
    o.Group = "Truss";
    // The core is built only from the options. No socket is involved, so a reply can be compared
    // byte for byte.
    pxsim::TLegacyCore core(o);

    // The second argument is the address the reply names (7F000002). The mask was not set, so the
    // reply shows FFFFFF00, and byte 25 is 00 because nothing is connected yet.
    auto be = core.AnswerDiscover(Hex(DiscoverBE), 0x7F000002);
    ASSERT_TRUE(be);
    EXPECT_EQ(*be,
              Hex("4542 0009 0003 0010 00000000 00000000 7F000002 FFFFFF00 01 00 001A2B3C4D5E 000E 02 03 "
                  "0112 FF 03 01020304" +
                  TrussText + StageLeftText + "00000000 00000000"));

    // Held by a connection, with a time stamp of 1.5 days (bits 3FF8 0000 0000 0000): both show.
    core.Receive(FromHost(23, 0, "00000000"), 0);
    // Connect (order 23) has to come first. The order-10 datagram then carries the time stamp's
    // eight bytes after its leading fields.
    core.Receive(FromHost(10, 1, "00000000 0004 0000 00000000 3FF80000" + Zeros20), 0);
    // In the little-endian reply every multi-byte field is reversed as a whole: 7F000002 becomes
    // 0200007F, type 0112 becomes 1201, and the time stamp 3FF8000000000000 becomes
    // 000000000000F83F. Byte 25 is now 01 because of the connection.
    auto le = core.AnswerDiscover(Hex(DiscoverLE), 0x7F000002);
    ASSERT_TRUE(le);
    EXPECT_EQ(*le,
              Hex("4245 0900 0300 1000 00000000 00000000 0200007F 00FFFFFF 01 01 001A2B3C4D5E 0E00 02 03 "
                  "1201 FF 03 04030201" +
                  TrussText + StageLeftText + "00000000 0000F83F"));

    // Below version 9 the header counts the bytes after it.
    o.VProt = 8;
    // Only the eight header bytes are compared. The version field reads 0008 and the last field is
    // the length.
    auto v8 = pxsim::TLegacyCore(o).AnswerDiscover(Hex(DiscoverBE), 1);
    ASSERT_TRUE(v8);
    EXPECT_EQ(TLegacyBytes(v8->begin(), v8->begin() + 8), Hex("4542 0008 0003 0068"));
}

TEST(LegacyDiscover, AnswersOnlyAWholeDiscover) {
    pxsim::TLegacyCore core(pxsim::TLegacyOptions{});
    // This one is a single byte short of the fixed 20.
    TLegacyBytes shortOne = Hex(DiscoverBE);
    shortOne.pop_back();
    // Besides the short one, these are: a wrong mark, code 0003 (a reply rather than a Discover),
    // and an empty datagram. None of them may be answered.
    for (const auto& d : {shortOne, Hex("0000 0009 0002 0000 00000000 00000000 00000000"),
                          Hex("4542 0009 0003 0000 00000000 00000000 00000000"), TLegacyBytes{}})
        EXPECT_FALSE(core.AnswerDiscover(d, 1));
    // Extra bytes after the fixed part change nothing.
    TLegacyBytes longer = Hex(DiscoverLE + "AABB");
    EXPECT_TRUE(core.AnswerDiscover(longer, 1));
}

TEST(LegacyDiscover, TakesNameGroupNetworkAndResetOverTheLink) {
    pxsim::TLegacyOptions o;
    o.First = true;
    // First is set, but the reply read back after the connection shows First as 0.
    pxsim::TLegacyCore core(o);
    std::vector<std::string> events;
    core.OnEvent = [&](const std::string& e) { events.push_back(e); };
    // Connect opens the link. The datagrams after it are taken only because of it.
    core.Receive(FromHost(23, 0, "00000000"), 0);
    // "Change Dev Info": tipoInfo 1 the name, 2 the group (a text that fills its width has no zero).
    core.Receive(FromHost(4, 1, "00000001 426F6F7468" + std::string(86, '0') + Zeros20), 0);
    // 96 zero digits skip the 48-byte name. Then 40 digits of '4' give twenty bytes of 0x44, with
    // no terminating zero, and they are read back as twenty 'D'.
    core.Receive(FromHost(4, 2, "00000002" + std::string(96, '0') + std::string(40, '4')), 0);
    auto reply = pxsim::ReadReplyDiscover(*core.AnswerDiscover(Hex(DiscoverBE), 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Name, "Booth");
    EXPECT_EQ(reply->Group, std::string(20, 'D'));
    EXPECT_EQ(reply->First, 0);
    // Name and group changes ask for no readdress, so TakeAsked has nothing to report yet.
    EXPECT_FALSE(core.TakeAsked().Readdress);

    core.Receive(FromHost(1, 3, "0A000005 FFFF0000"), 0);
    auto asked = core.TakeAsked();
    EXPECT_TRUE(asked.Readdress);
    EXPECT_EQ(asked.Address, 0x0A000005u);
    EXPECT_EQ(asked.Mask, 0xFFFF0000u);
    EXPECT_FALSE(core.TakeAsked().Readdress); // taken once

    // A complete transfer: 3 bytes announced, 3 arrive in two records.
    core.Receive(FromHost(14, 4, "00000003 00000000 00000001 00000000"), 0);
    core.Receive(FromHost(14, 5, "00000002 00001000 00000002 00000000 AABB"), 0);
    // After the first record, 2 of the 3 bytes have arrived, so the transfer is not complete.
    EXPECT_FALSE(core.FirmwareComplete());
    core.Receive(FromHost(14, 6, "00000001 00002000 00000002 00000000 CC"), 0);
    EXPECT_TRUE(core.FirmwareComplete());
    // Reset (order 11) is reported once through TakeAsked and ends the connection.
    core.Receive(FromHost(11, 7, "00"), 0);
    EXPECT_TRUE(core.TakeAsked().Reset);
    EXPECT_FALSE(core.Connected());
    // The events come in the order the datagrams were taken.
    EXPECT_EQ(events,
              (std::vector<std::string>{"name Booth", "group " + std::string(20, 'D'),
                                        "set-ip 10.0.0.5 255.255.0.0", "firmware complete 3", "reset"}));
}

TEST(LegacyDiscover, TheCommandLineDescribesEachController) {
    // The option values are case-insensitive in the MAC. Options after a controller's address are
    // separated by commas, and a name may contain spaces.
    const auto o =
        pxsim::ParseOptions({"--legacy",
                             "10.0.0.2,mac=00-1a-2B-3C-4D-5E,type=12,vdisp=13,first=1,"
                             "name=Stage left,group=Truss,mask=255.255.0.0,from=10.0.0.9",
                             "--legacy", "10.0.0.3:1001", "--legacy-drop", "5", "--legacy-reboot-ms", "300",
                             "--legacy-discover", "10.0.0.1,order=both,to=10.0.0.255:1001"});
    ASSERT_EQ(o.Legacy.size(), 2u);
    const auto& a = o.Legacy[0];
    EXPECT_EQ(pxsim::MacText(a.Mac), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(a.Type, 12);
    EXPECT_EQ(a.VDisp, 13);
    EXPECT_TRUE(a.First);
    EXPECT_EQ(a.Name, "Stage left");
    EXPECT_EQ(a.Mask, 0xFFFF0000u);
    EXPECT_EQ(a.ForgeFrom, "10.0.0.9");
    // The first controller gave no port, so it gets 1000. The second gave 1001.
    EXPECT_EQ(a.Port, 1000);
    // The shared options reach every controller, wherever they stand on the line.
    EXPECT_EQ(o.Legacy[1].Port, 1001);
    EXPECT_EQ(o.Legacy[1].DropInPct, 5);
    EXPECT_EQ(o.Legacy[1].RebootMs, 300);
    ASSERT_EQ(o.Discover.size(), 1u);
    EXPECT_EQ(o.Discover[0].To, "10.0.0.255");
    EXPECT_EQ(o.Discover[0].ToPort, 1001);
    // order=both gives big-endian first, then little-endian.
    EXPECT_EQ(o.Discover[0].Orders, (std::vector<bool>{true, false}));
    // These are refused: a five-byte MAC, an unknown key, a type above 65535, a key with no value,
    // and a source that is not an address.
    for (const char* bad : {"10.0.0.2,mac=00-1A-2B-3C-4D", "10.0.0.2,colour=red", "10.0.0.2,type=70000",
                            "10.0.0.2,name", "10.0.0.2,from=nowhere"})
        EXPECT_THROW(pxsim::ParseOptions({"--legacy", bad}), pxsim::EUsage) << bad;
    EXPECT_THROW(pxsim::ParseOptions({"--legacy-discover", "10.0.0.1,order=middle"}), pxsim::EUsage);
}

// ---- The program on loopback

// A host socket on 127.0.0.1: datagrams out, and what comes back with its sender.
class THostSocket {
public:
    // The port stays zero, so bind lets the kernel choose one. getsockname reads the chosen port
    // back into Port.
    THostSocket() {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
        Port = ntohs(sa.sin_port);
    }
    ~THostSocket() { ::close(FFd); }
    void Send(const std::string& To, uint16_t ToPort, const TLegacyBytes& D) const {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, To.c_str(), &sa.sin_addr);
        sa.sin_port = htons(ToPort);
        ::sendto(FFd, D.data(), D.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    struct TGot {
        std::string From; // "ADDR:PORT"
        TLegacyBytes Bytes;
    };
    // The next datagram within LimitMs; an empty sender when none came.
    TGot Receive(int LimitMs = 3000) const {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, LimitMs) <= 0) return {};
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return {};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return {std::string(text) + ":" + std::to_string(ntohs(from.sin_port)), TLegacyBytes(buf, buf + n)};
    }
    uint16_t Port = 0;

private:
    int FFd = -1;
};

class PxsimDiscover : public ::testing::Test {
protected:
    // One free port P serves every controller. Each controller is told apart only by its own
    // loopback address.
    void Start(const std::vector<std::string>& Controllers, std::vector<std::string> Extra = {}) {
        P = testsupport::FreeUdpPort();
        std::vector<std::string> argv = {PXSIM_PATH, "--listen", "127.0.0.1:0"};
        for (const auto& c : Controllers) {
            const size_t comma = c.find(',');
            argv.push_back("--legacy");
            argv.push_back(c.substr(0, comma) + ":" + std::to_string(P) +
                           (comma == std::string::npos ? "" : c.substr(comma)));
        }
        argv.insert(argv.end(), Extra.begin(), Extra.end());
        Sim = std::make_unique<testsupport::TPxsim>(argv);
        // Start returns once the last controller's link line has been printed, allowing up to ten
        // seconds.
        const std::string last = Controllers.back().substr(0, Controllers.back().find(','));
        ASSERT_TRUE(Sim->WaitFor("pxsim legacy link on " + last + ":", 10000)) << Sim->Output();
    }
    std::string At(const std::string& Address) const { return Address + ":" + std::to_string(P); }

    uint16_t P = 0;
    std::unique_ptr<testsupport::TPxsim> Sim;
    THostSocket Host;
};

// Offset 16 is where the reply names its address, and 20 is its mask. A datagram too short for
// four bytes there gives "".
std::string IpOf(const TLegacyBytes& B, size_t At = 16) {
    return B.size() < At + 4 ? ""
                             : std::to_string(B[At]) + "." + std::to_string(B[At + 1]) + "." +
                                   std::to_string(B[At + 2]) + "." + std::to_string(B[At + 3]);
}

TEST_F(PxsimDiscover, EachControllerAnswersFromItsOwnAddressInTheOrderAsked) {
    // The third forges its source: its reply names it, the datagram comes from 127.0.0.9.
    Start({"127.0.0.2,mac=00-1A-2B-3C-4D-02,type=18", "127.0.0.3,mac=00-1A-2B-3C-4D-03,type=12",
           "127.0.0.4,mac=00-1A-2B-3C-4D-04,type=99,from=127.0.0.9"});
    struct TCase {
        std::string Address, Source;
        uint8_t Type, MacLast;
    };
    for (const TCase& c :
         {TCase{"127.0.0.2", At("127.0.0.2"), 18, 2}, TCase{"127.0.0.3", At("127.0.0.3"), 12, 3},
          TCase{"127.0.0.4", At("127.0.0.9"), 99, 4}}) {
        SCOPED_TRACE(c.Address);
        Host.Send(c.Address, P, Hex(DiscoverBE));
        Host.Send(c.Address, P, Hex(DiscoverLE));
        // Both requests go to the same controller, so the first reply must answer the big-endian
        // one.
        const auto first = Host.Receive(), second = Host.Receive();
        EXPECT_EQ(first.From, c.Source);
        EXPECT_EQ(second.From, c.Source);
        ASSERT_EQ(first.Bytes.size(), pxsim::ReplyDiscoverSize);
        ASSERT_EQ(second.Bytes.size(), pxsim::ReplyDiscoverSize);
        // Big-endian first: mark, code, address and type in that order; then little-endian.
        EXPECT_EQ(TLegacyBytes(first.Bytes.begin(), first.Bytes.begin() + 6), Hex("4542 0009 0003"));
        EXPECT_EQ(IpOf(first.Bytes), c.Address);
        // Byte 31 is the last of the six MAC bytes at 26 to 31. Byte 37 is the low byte of the
        // big-endian type.
        EXPECT_EQ(first.Bytes[31], c.MacLast);
        EXPECT_EQ(first.Bytes[37], c.Type);
        EXPECT_EQ(TLegacyBytes(second.Bytes.begin(), second.Bytes.begin() + 6), Hex("4245 0900 0300"));
        // For a 120-byte reply, rbegin()+100 is byte 19. Reading back four bytes reverses the
        // little-endian address into dotted order.
        EXPECT_EQ(IpOf(TLegacyBytes(second.Bytes.rbegin() + 100, second.Bytes.rbegin() + 104), 0), c.Address);
        // In little-endian order the type's low byte comes first, at 36.
        EXPECT_EQ(second.Bytes[36], c.Type);
    }
    // Any second reply to a Discover would arrive here within 200 ms.
    EXPECT_TRUE(Host.Receive(200).From.empty()) << "one reply per Discover";
}

TEST_F(PxsimDiscover, SetIpMovesTheControllerAndResetSilencesItForAWhile) {
    Start({"127.0.0.5,name=Booth"}, {"--legacy-reboot-ms", "800"});
    auto link = [&](const TLegacyBytes& D, const std::string& To, int LimitMs = 3000) {
        Host.Send(To, P, D);
        return Host.Receive(LimitMs);
    };
    // Connect, then Set IP: acknowledged from the old address, answered from the new one after.
    EXPECT_EQ(link(FromHost(23, 0, "00000000"), "127.0.0.5").From, At("127.0.0.5"));
    EXPECT_EQ(link(FromHost(1, 1, "7F000006 FF000000"), "127.0.0.5").From, At("127.0.0.5"));
    ASSERT_TRUE(Sim->WaitFor("legacy 127.0.0.6 up on 127.0.0.6:" + std::to_string(P))) << Sim->Output();
    EXPECT_NE(Sim->Output().find("legacy 127.0.0.5 set-ip 127.0.0.6 255.0.0.0"), std::string::npos);
    Host.Send("127.0.0.5", P, Hex(DiscoverBE));
    EXPECT_TRUE(Host.Receive(200).From.empty()) << "the old address is silent";
    auto moved = link(Hex(DiscoverBE), "127.0.0.6");
    EXPECT_EQ(moved.From, At("127.0.0.6"));
    EXPECT_EQ(IpOf(moved.Bytes), "127.0.0.6");
    EXPECT_EQ(IpOf(moved.Bytes, 20), "255.0.0.0");
    EXPECT_EQ(moved.Bytes[25], 1) << "still held by the connection";

    // Reset: acknowledged, then nothing answers until the reboot time has passed.
    const size_t beforeReset = Sim->Output().size();
    EXPECT_EQ(link(FromHost(11, 2, "00"), "127.0.0.6").From, At("127.0.0.6"));
    Host.Send("127.0.0.6", P, Hex(DiscoverBE));
    // The reboot takes 800 ms, so a Discover within 300 ms of the reset must go unanswered.
    EXPECT_TRUE(Host.Receive(300).From.empty()) << "silent while it restarts";
    ASSERT_TRUE(Sim->WaitFor("legacy 127.0.0.6 up on", 5000, beforeReset)) << Sim->Output();
    EXPECT_NE(Sim->Output().find("legacy 127.0.0.6 reset", beforeReset), std::string::npos);
    auto back = link(Hex(DiscoverLE), "127.0.0.6");
    ASSERT_EQ(back.Bytes.size(), pxsim::ReplyDiscoverSize);
    EXPECT_EQ(back.Bytes[25], 0) << "no connection survives a restart";
    // The name given on the command line survives the restart.
    EXPECT_EQ(pxsim::ReadReplyDiscover(back.Bytes)->Name, "Booth");
    // The link starts again with Connect; a Ping before it is not taken.
    EXPECT_TRUE(link(FromHost(6, 0), "127.0.0.6", 300).From.empty());
    // Connect is answered with order 25, number 1, and nothing after the header.
    EXPECT_EQ(link(FromHost(23, 0, "00000000"), "127.0.0.6").Bytes, FromHost(25, 1));
}

TEST_F(PxsimDiscover, TheProbeSendsADiscoverAndPrintsTheReplies) {
    Start({"127.0.0.2,mac=00-1A-2B-3C-4D-5E,type=12,name=Front"});
    testsupport::TPxsim probe({PXSIM_PATH, "--listen", "127.0.0.1:0", "--legacy-discover",
                               "127.0.0.1,to=127.0.0.2:" + std::to_string(P) + ",order=both"});
    // The little-endian reply is printed second, so seeing "order=le" means both have arrived.
    ASSERT_TRUE(probe.WaitFor("order=le")) << probe.Output();
    const std::string& out = probe.Output();
    const size_t be = out.find("legacy reply " + At("127.0.0.2") +
                               "\torder=be\tip=127.0.0.2\tmask=255.255.255.0"
                               "\tmac=00-1A-2B-3C-4D-5E\ttype=12\t");
    const size_t le = out.find("legacy reply " + At("127.0.0.2") + "\torder=le\t");
    EXPECT_NE(be, std::string::npos) << out;
    EXPECT_LT(be, le) << out;
    // bytes= prints the reply in hex, starting with its big-endian header.
    EXPECT_NE(out.find("\tname=Front\tbytes=4542000900030010"), std::string::npos) << out;
}

} // namespace
