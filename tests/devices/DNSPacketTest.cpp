#include "devices/DNSSD.Packet.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/devices/DNSWire.h"

using namespace devices;
using testsupport::ServiceResponse;
using testsupport::TDNSWire;

namespace {

template <class T> const T& As(const TDNS_Packet& P, size_t I) {
    const T* r = dynamic_cast<const T*>(P.Records.at(I).get());
    if (!r) throw std::runtime_error("record " + std::to_string(I) + " has another type");
    return *r;
}

} // namespace

TEST(DNSPacket, QueryBytes) {
    const std::vector<uint8_t> expected = {0xBE, 0xEF, 0,   0,   0,   1, 0,   0,    0,   0,   0, 0, //
                                           4,    '_',  'o', 's', 'c', 4, '_', 'u',  'd', 'p', 5, 'l',
                                           'o',  'c',  'a', 'l', 0,   0, 12,  0x80, 0x01};
    EXPECT_EQ(TDNS_Packet::BuildQuery(0xBEEF, "_osc._udp.local", 12, 0x8001), expected);
    // One leading and one trailing dot write nothing.
    EXPECT_EQ(TDNS_Packet::BuildQuery(0xBEEF, "._osc._udp.local.", 12, 0x8001), expected);

    // (Built with append: GCC 12 warns wrongly about operator+ on a fresh string in this test.)
    EXPECT_NO_THROW(TDNS_Packet::BuildQuery(0, std::string(63, 'a').append(".local"), 12, 1));
    EXPECT_THROW(TDNS_Packet::BuildQuery(0, std::string(64, 'a').append(".local"), 12, 1), EDNSPacket);
    std::string longName;
    for (int i = 0; i < 5; ++i)
        longName.append(50, 'a').append(".");
    EXPECT_THROW(TDNS_Packet::BuildQuery(0, longName + "local", 12, 1), EDNSPacket);
    EXPECT_EQ(TDNS_Packet::Parse(TDNS_Packet::BuildQuery(7, longName.substr(0, 204) + "local", 12, 1))
                  .Questions.at(0)
                  .Name.size(),
              209u); // 253 characters is the most a name can carry; this one fits
}

TEST(DNSPacket, ParsesAResponderAnswerWithCompressedNames) {
    const auto bytes = ServiceResponse("unit7", "10.1.2.3", 8123, {"hard_addr=42", "devtype=18", "flag"});
    const TDNS_Packet p = TDNS_Packet::Parse(bytes);
    EXPECT_EQ(p.FFlags, 0x8400);
    EXPECT_EQ(p.FANCount, 1);
    EXPECT_EQ(p.FARCount, 3);
    EXPECT_TRUE(p.Questions.empty());
    ASSERT_EQ(p.Records.size(), 4u);

    EXPECT_EQ(p.Records[0]->Name, "_osc._udp.local");
    EXPECT_EQ(As<TDNS_RecordPTR>(p, 0).DomainName, "unit7._osc._udp.local");
    const auto& srv = As<TDNS_RecordSRV>(p, 1);
    EXPECT_EQ(srv.Name, "unit7._osc._udp.local");
    EXPECT_EQ(srv.Port, 8123);
    EXPECT_EQ(srv.Target, "unit7.local");
    EXPECT_EQ(srv.TTL, 120u);
    EXPECT_EQ(srv.Clase, 0x8001);
    EXPECT_EQ(As<TDNS_RecordTXT>(p, 2).Strings,
              (std::vector<std::string>{"hard_addr=42", "devtype=18", "flag"}));
    EXPECT_EQ(As<TDNS_RecordA>(p, 3).Addr, "10.1.2.3");
    EXPECT_EQ(p.Records[3]->Len, 4);
}

TEST(DNSPacket, SkipsOtherTypesByTheirLengthAndKeepsQuestions) {
    TDNSWire w;
    w.Header(0x8400, 1, 3);
    w.Name("unit7.local").U16(1).U16(0x8001);                                   // a question
    w.Name("unit7.local").Rec(28, 120, 16).Raw(std::string(16, 'x'));           // AAAA
    w.Name("unit7.local").Rec(47, 120, 5).U8(0xC0).U8(12).U8(0).U8(1).U8(0x40); // NSEC
    w.Name("unit7.local").A(120, 192, 168, 0, 255);
    const TDNS_Packet p = TDNS_Packet::Parse(w.Bytes);
    ASSERT_EQ(p.Questions.size(), 1u);
    EXPECT_EQ(p.Questions[0].Name, "unit7.local");
    EXPECT_EQ(p.Questions[0].Clase, 0x8001);
    ASSERT_EQ(p.Records.size(), 1u);
    EXPECT_EQ(As<TDNS_RecordA>(p, 0).Addr, "192.168.0.255");
}

TEST(DNSPacket, EmptyTxtStringsAreLeftOut) {
    TDNSWire w;
    w.Header(0x8400, 0, 2);
    w.Name("a.local").Rec(16, 120, 1).U8(0); // the empty TXT record of RFC 6763
    w.Name("b.local").Rec(16, 120, 5).U8(0).U8(2).Raw("k=").U8(0);
    const TDNS_Packet p = TDNS_Packet::Parse(w.Bytes);
    EXPECT_TRUE(As<TDNS_RecordTXT>(p, 0).Strings.empty());
    EXPECT_EQ(As<TDNS_RecordTXT>(p, 1).Strings, std::vector<std::string>{"k="});
}

// Every way the wire can lie ends the datagram with EDNSPacket, never with a read past its end
// or an endless loop (run under ASan).
TEST(DNSPacket, HostileMessagesAreRefused) {
    const auto answer = [](auto Fill) {
        TDNSWire w;
        w.Header(0x8400, 0, 1);
        Fill(w);
        return w.Bytes;
    };
    std::string longName;
    for (int i = 0; i < 5; ++i)
        longName += std::string(60, 'a') + ".";
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"shorter than the header", {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"a label past the end", answer([](TDNSWire& w) { w.U8(9).Raw("unit"); })},
        {"a name without its end", answer([](TDNSWire& w) { w.U8(4).Raw("unit"); })},
        {"a pointer to itself", answer([](TDNSWire& w) { w.U16(0xC00C).Rec(1, 1, 4).U32(0); })},
        {"a pointer loop of two",
         answer([](TDNSWire& w) { w.U8(1).Raw("a").U16(0xC00C).Rec(1, 1, 4).U32(0); })},
        {"a pointer forward", answer([](TDNSWire& w) { w.U16(0xC00E).Name("x").Rec(1, 1, 4).U32(0); })},
        {"a pointer cut in half", answer([](TDNSWire& w) { w.U8(0xC0); })},
        {"an extended label type",
         answer([](TDNSWire& w) { w.U8(0x41).Raw("a").U8(0).Rec(1, 1, 4).U32(0); })},
        {"a name over 255 bytes",
         answer([&](TDNSWire& w) { w.Name(longName + "local").Rec(1, 1, 4).U32(0); })},
        {"record data past the end", answer([](TDNSWire& w) { w.Name("a").Rec(99, 1, 20).U32(0); })},
        {"an A record of 3 bytes", answer([](TDNSWire& w) { w.Name("a").Rec(1, 1, 3).U8(1).U8(2).U8(3); })},
        {"an A record of 5 bytes", answer([](TDNSWire& w) { w.Name("a").Rec(1, 1, 5).U32(1).U8(2); })},
        {"an SRV record of 6 bytes",
         answer([](TDNSWire& w) { w.Name("a").Rec(33, 1, 6).U16(0).U16(0).U16(1); })},
        {"an SRV target past its data",
         answer([](TDNSWire& w) { w.Name("a").Rec(33, 1, 8).U16(0).U16(0).U16(1).Name("host.local"); })},
        {"a PTR name past its data", answer([](TDNSWire& w) { w.Name("a").Rec(12, 1, 2).Name("b.local"); })},
        {"a TXT string past its data",
         answer([](TDNSWire& w) { w.Name("a").Rec(16, 1, 3).U8(5).Raw("abcde"); })},
        {"more records counted than sent",
         [] {
             TDNSWire w;
             w.Header(0x8400, 0, 65535, 65535, 65535).Name("a").A(1, 1, 2, 3, 4);
             return w.Bytes;
         }()},
        {"a second record missing",
         [] {
             TDNSWire w;
             w.Header(0x8400, 0, 2).Name("a").A(1, 1, 2, 3, 4).Raw(std::string(11, '\0')).Bytes.pop_back();
             return w.Bytes;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_THROW(TDNS_Packet::Parse(c.Bytes), EDNSPacket) << c.What;
}

// Names that jump and jump again cost the parser, not the sender: a name follows at most 16
// pointers and a message reads at most 8192 labels, so a datagram full of them ends early.
TEST(DNSPacket, PointerChainsAndLabelFloodsAreBounded) {
    // A record named by the end of a chain of 15 follows 16 pointers; one more is refused.
    EXPECT_EQ(TDNS_Packet::Parse(testsupport::PointerChainResponse(15, 1)).Records.size(), 1u);
    EXPECT_THROW(TDNS_Packet::Parse(testsupport::PointerChainResponse(16, 1)), EDNSPacket);
    // The largest datagram of chained names: refused at its first record.
    EXPECT_THROW(TDNS_Packet::Parse(testsupport::PointerChainResponse(8000, 2000)), EDNSPacket);

    const auto labels = [](int Records) {
        TDNSWire w;
        w.Header(0x8400, 0, uint16_t(Records));
        std::string name = "a";
        for (int i = 1; i < 100; ++i)
            name += ".a";
        w.Name(name).A(120, 10, 0, 0, 9);
        for (int i = 1; i < Records; ++i)
            w.U16(0xC00C).A(120, 10, 0, 0, 9);
        return w.Bytes;
    };
    EXPECT_EQ(TDNS_Packet::Parse(labels(81)).Records.size(), 81u); // 8100 labels
    EXPECT_THROW(TDNS_Packet::Parse(labels(82)), EDNSPacket);
}

// A good response cut at every length, and with bytes changed at random: each either parses or
// is refused, and reads nothing outside the datagram.
TEST(DNSPacket, TruncatedAndDamagedResponses) {
    const auto good = ServiceResponse("unit7", "10.1.2.3", 8123, {"hard_addr=42", "devtype=18"});
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(n));
        EXPECT_THROW(TDNS_Packet::Parse(cut), EDNSPacket) << n;
    }
    std::mt19937 rng(18);
    for (int i = 0; i < 20000; ++i) {
        auto bad = good;
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] = uint8_t(rng());
        try {
            TDNS_Packet::Parse(bad);
        } catch (const EDNSPacket&) {
        }
    }
}
