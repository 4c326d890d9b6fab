// The packets against datagrams typed by hand from the protocol's tables: no independent
// implementation exists to compare with, so the expected bytes never come from our encoder.
#include "devicelink/protocoloTarvex.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <typeinfo>

#include "foundation/ByteHelpers.h"
#include "tests/support/Hex.h"

using namespace devicelink;
using foundation::enBigEndian;
using foundation::enLittleEndian;
using foundation::TEndianNessType;
using testsupport::Hex;

namespace {

// The raw bytes of a string, without a terminator, for text fields.
TBytes Bytes(const std::string& Text) {
    return TBytes(Text.begin(), Text.end());
}

// Concatenates by value so that the golden datagrams can be written as sums.
TBytes operator+(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TBytes Zeros(size_t n) {
    return TBytes(n, 0);
}

// Every field distinct; the group stops at its zero, the name fills all 48 bytes.
const std::string kName = "Caf\xE9"
                          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh";
// The same name as InfoText returns it: the single byte 0xE9 becomes its two-byte UTF-8 form C3
// A9.
const std::string kNameUtf8 = "Caf\xC3\xA9"
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh";
const double kTimeStamp = 45000.123456789; // bits 40E5F903 F35BA6E7

// A header with code 3 and packet number 7, then the address C0A80117 and mask FFFFFF00, the two
// one-byte flags, the MAC and the remaining fields. The 20-byte group holds "Rig A", a zero and
// "XYZ", followed by the 48-byte name and the timestamp, low word first: 16 + 28 + 20 + 48 + 8 =
// 120 bytes.
const TBytes kReplyDiscoverBE = Hex("45 42 00 09 00 03 00 10  00 00 00 07 00 00 00 00"
                                    "C0 A8 01 17  FF FF FF 00  01 02  00 1A 2B 3C 4D 5E"
                                    "01 02  03 04  05 06  07 08  09 0A 0B 0C") +
                                Bytes("Rig A") + Zeros(1) + Bytes("XYZ") + Zeros(11) + Bytes(kName) +
                                Hex("F3 5B A6 E7  40 E5 F9 03");

// The same datagram little-endian: each multi-byte field is reversed in place (mark 42 45, IP 17
// 01 A8 C0). Single bytes, the MAC and the texts keep their order, and the timestamp's two words
// keep their low-then-high order.
const TBytes kReplyDiscoverLE = Hex("42 45 09 00 03 00 10 00  07 00 00 00 00 00 00 00"
                                    "17 01 A8 C0  00 FF FF FF  01 02  00 1A 2B 3C 4D 5E"
                                    "02 01  03 04  06 05  07 08  0C 0B 0A 09") +
                                Bytes("Rig A") + Zeros(1) + Bytes("XYZ") + Zeros(11) + Bytes(kName) +
                                Hex("E7 A6 5B F3  03 F9 E5 40");

// Shared by both byte orders and by the case with extra payload, since all three decode to the
// same field values.
void ExpectReplyDiscover(const pkt_respuestaDiscover& p) {
    EXPECT_EQ(p.prot, 0x4542);
    EXPECT_EQ(p.vProt, 9);
    EXPECT_EQ(p.orden, 3);
    EXPECT_EQ(p.cabeceraSize, 16);
    EXPECT_EQ(p.numPacket, 7u);
    EXPECT_EQ(p.options, 0u);
    EXPECT_EQ(p.dispIP, 0xC0A80117u);
    EXPECT_EQ(p.SubnetMask, 0xFFFFFF00u);
    EXPECT_EQ(p.primeraVez, 1);
    EXPECT_EQ(p.yaConectado, 2);
    EXPECT_EQ(p.dispMAC, (std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(p.vBootloader, 0x0102);
    EXPECT_EQ(p.vHardware, 3);
    EXPECT_EQ(p.vDisp, 4);
    EXPECT_EQ(p.dispType, 0x0506);
    EXPECT_EQ(p.numConfig, 7);
    EXPECT_EQ(p.memInv, 8);
    EXPECT_EQ(p.flagsPassword, 0x090A0B0Cu);
    // The group stops at its first zero, so the "XYZ" after it is not read.
    EXPECT_EQ(p.GrupoText(), "Rig A");
    EXPECT_EQ(p.InfoText(), kNameUtf8) << "a full name field has no zero and is read at its width";
    uint32_t high, low;
    // Splits kTimeStamp the same way the encoder test does, so the two words can be compared with
    // the decoded ones.
    foundation::DoubleWordToLongWord(kTimeStamp, high, low);
    EXPECT_EQ(p.timeStampHW, high);
    EXPECT_EQ(p.timeStampLW, low);
}

// Throws when decoding gave nothing, so a missing packet fails the test instead of being
// dereferenced. The typeid check demands the exact class, which a successful dynamic_cast alone
// would not, since a subclass would also cast.
template <class T> const T& As(const std::unique_ptr<pkt_postCabecera>& p) {
    if (!p) throw std::runtime_error("no packet");
    EXPECT_EQ(typeid(*p), typeid(T));
    return dynamic_cast<const T&>(*p);
}

// The header as the sender fills it: version 9, the code, 16, packet number 1.
template <class T> TBytes EncodeBE(uint16_t Code, std::function<void(T&)> Fill) {
    // The header fields are filled as a sender fills them; Fill may override any of them, as the
    // Reply Discover case does with packet number 7.
    T p;
    p.prot = ProtocolMark;
    p.vProt = 9;
    p.orden = Code;
    p.cabeceraSize = 16;
    p.numPacket = 1;
    // An empty Fill leaves every field past the header at its default.
    if (Fill) Fill(p);
    TBytes out;
    p.SaveToStream(out, enBigEndian);
    return out;
}

// Writes a zero high byte and only the code's low byte, so it matches EncodeBE for codes below
// 256; packet number 1 is the one EncodeBE sets.
TBytes HeaderBE(uint16_t Code) {
    return Hex("45 42 00 09") + TBytes{0, uint8_t(Code)} + Hex("00 10 00 00 00 01 00 00 00 00");
}

} // namespace

TEST(ProtocolPackets, PingInBothOrders) {
    pkt_postCabecera ping;
    ping.prot = ProtocolMark;
    ping.vProt = 9;
    ping.orden = 6;
    ping.cabeceraSize = 16;
    ping.numPacket = 3;
    TBytes be, le;
    ping.SaveToStream(be, enBigEndian);
    ping.SaveToStream(le, enLittleEndian);
    // In the little-endian form each field is swapped on its own: version 00 09 becomes 09 00 and
    // the number 3 leads its four bytes.
    EXPECT_EQ(be, Hex("45 42 00 09 00 06 00 10 00 00 00 03 00 00 00 00"));
    EXPECT_EQ(le, Hex("42 45 09 00 06 00 10 00 03 00 00 00 00 00 00 00"));

    // Both forms decode to the same fields, and Endian reports the order found from the mark.
    for (const auto& bytes : {be, le}) {
        auto packet = PacketFromBytes(bytes);
        auto& p = As<pkt_postCabecera>(packet);
        EXPECT_EQ(p.Endian(), bytes == be ? enBigEndian : enLittleEndian);
        EXPECT_EQ(p.prot, 0x4542);
        EXPECT_EQ(p.vProt, 9);
        EXPECT_EQ(p.orden, 6);
        EXPECT_EQ(p.cabeceraSize, 16);
        EXPECT_EQ(p.numPacket, 3u);
        EXPECT_TRUE(p.AdditionalData.empty());
    }
}

TEST(ProtocolPackets, GoldenDatagramsDecode) {
    // Both golden datagrams must be exactly the 120-byte fixed size before they are decoded.
    ASSERT_EQ(kReplyDiscoverBE.size(), 120u);
    ASSERT_EQ(kReplyDiscoverLE.size(), 120u);
    ExpectReplyDiscover(As<pkt_respuestaDiscover>(PacketFromBytes(kReplyDiscoverBE)));
    ExpectReplyDiscover(As<pkt_respuestaDiscover>(PacketFromBytes(kReplyDiscoverLE)));

    // Set Config: number 42 (2A), config FFFFFFFF, action 4, two zero bytes, the timestamp low
    // word then high word, and a 20-byte name padded with zeros: 16 + 16 + 20 = 52.
    const TBytes setConfig = Hex("45 42 00 09 00 0A 00 10  00 00 00 2A 00 00 00 00"
                                 "FF FF FF FF  00 04  00 00  F3 5B A6 E7  40 E5 F9 03") +
                             Bytes("Show 1") + Zeros(14);
    ASSERT_EQ(setConfig.size(), 52u);
    {
        auto packet = PacketFromBytes(setConfig);
        auto& p = As<pkt_cambiaConfig>(packet);
        EXPECT_EQ(p.numPacket, 42u);
        // FFFFFFFF read into the signed field gives -1.
        EXPECT_EQ(p.numConfig, -1);
        EXPECT_EQ(p.whatToDo, 4);
        EXPECT_EQ(p.ceros, 0);
        EXPECT_EQ(p.newTimeStampLW, 0xF35BA6E7u);
        EXPECT_EQ(p.newTimeStampHW, 0x40E5F903u);
        double joined;
        // Joining the two words back must reproduce kTimeStamp exactly.
        foundation::LongWordToDoubleWord(joined, p.newTimeStampHW, p.newTimeStampLW);
        EXPECT_EQ(joined, kTimeStamp);
        EXPECT_EQ(p.nombre, "Show 1");
    }

    // Change Dev Info, little-endian: number 43 (2B), type 2, an empty 48-byte name and the
    // 20-byte group "Front truss": 16 + 4 + 48 + 20 = 88.
    const TBytes changeInfo = Hex("42 45 09 00 04 00 10 00  2B 00 00 00 00 00 00 00  02 00 00 00") +
                              Zeros(48) + Bytes("Front truss") + Zeros(9);
    ASSERT_EQ(changeInfo.size(), 88u);
    {
        auto packet = PacketFromBytes(changeInfo);
        auto& p = As<pkt_cambiaInfo>(packet);
        EXPECT_EQ(p.Endian(), enLittleEndian);
        EXPECT_EQ(p.numPacket, 43u);
        EXPECT_EQ(p.tipoInfo, 2u);
        EXPECT_EQ(p.info, "");
        EXPECT_EQ(p.group, "Front truss");
    }

    // Reset is the header plus one type byte, 17 bytes with nothing left over.
    const TBytes reset = Hex("45 42 00 09 00 0B 00 10  00 00 00 05 00 00 00 00  03");
    {
        auto packet = PacketFromBytes(reset);
        auto& p = As<pkt_reset>(packet);
        EXPECT_EQ(p.numPacket, 5u);
        EXPECT_EQ(p.tipo, 3);
        EXPECT_TRUE(p.AdditionalData.empty());
    }
}

// Each class's fields at the offsets of its table, big-endian.
TEST(ProtocolPackets, EveryClassEncodesAtItsOffsets) {
    struct Case {
        const char* what;
        TBytes bytes;
        TBytes expected;
    };
    // Worked: Check Pass encodes 1234 as 00 00 04 D2, and Get info encodes -2 in two's complement
    // as FF FF FF FE.
    const Case cases[] = {
        {"ACK", EncodeBE<pkt_ack>(25, {}), HeaderBE(25)},
        {"Connect", EncodeBE<pkt_connect>(23, [](auto& p) { p.opts = 0x01020304; }),
         HeaderBE(23) + Hex("01 02 03 04")},
        {"Set IP",
         EncodeBE<pkt_cambiarInfoRed>(1,
                                      [](auto& p) {
                                          p.IP = 0xC0A80117;
                                          p.SubnetMask = 0xFFFF0000;
                                      }),
         HeaderBE(1) + Hex("C0 A8 01 17 FF FF 00 00")},
        {"Discover", EncodeBE<pkt_peticionDiscover>(2, [](auto& p) { p.hostIP = 0x0A0B0C0D; }),
         HeaderBE(2) + Hex("0A 0B 0C 0D")},
        {"Reply Discover",
         EncodeBE<pkt_respuestaDiscover>(3,
                                         [](auto& p) {
                                             p.numPacket = 7;
                                             p.dispIP = 0xC0A80117;
                                             p.SubnetMask = 0xFFFFFF00;
                                             p.primeraVez = 1;
                                             p.yaConectado = 2;
                                             p.dispMAC = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
                                             p.vBootloader = 0x0102;
                                             p.vHardware = 3;
                                             p.vDisp = 4;
                                             p.dispType = 0x0506;
                                             p.numConfig = 7;
                                             p.memInv = 8;
                                             p.flagsPassword = 0x090A0B0C;
                                             // The group carries text after its zero, so the
                                             // expected bytes require all 20 bytes of the field to
                                             // be written, not just the text up to the zero.
                                             std::string g = std::string("Rig A") + '\0' + "XYZ";
                                             std::copy(g.begin(), g.end(), p.grupo.begin());
                                             // kName fills the 48-byte name field exactly.
                                             std::copy(kName.begin(), kName.end(), p.info.begin());
                                             foundation::DoubleWordToLongWord(kTimeStamp, p.timeStampHW,
                                                                              p.timeStampLW);
                                         }),
         kReplyDiscoverBE},
        {"Change Dev Info",
         EncodeBE<pkt_cambiaInfo>(4,
                                  [](auto& p) {
                                      p.tipoInfo = 1;
                                      // "Wash 7" is six bytes, so the name field takes 42 zeros
                                      // after it and the group field 20.
                                      p.info = "Wash 7";
                                  }),
         HeaderBE(4) + Hex("00 00 00 01") + Bytes("Wash 7") + Zeros(42) + Zeros(20)},
        {"Check Pass",
         EncodeBE<pkt_cambiarPassword>(12,
                                       [](auto& p) {
                                           p.pass = 1234;
                                           p.flagsPass = 0x80000001;
                                       }),
         HeaderBE(12) + Hex("00 00 04 D2 80 00 00 01")},
        {"Reply Pass",
         EncodeBE<pkt_replyPassword>(13,
                                     [](auto& p) {
                                         p.flagsPass = 0x11223344;
                                         p.validPass = 1;
                                         p.rellenoCeros = 2;
                                         p.rellenoCeros2 = 0x0304;
                                     }),
         HeaderBE(13) + Hex("11 22 33 44 01 02 03 04")},
        {"Reset", EncodeBE<pkt_reset>(11, {}), HeaderBE(11) + Hex("00")},
        {"Update",
         EncodeBE<pkt_update>(14,
                              [](auto& p) {
                                  p.numBytes = 0x100;
                                  p.dir = 0x8000;
                                  p.status = 2;
                                  p.newVersion = 0x0107;
                              }),
         HeaderBE(14) + Hex("00 00 01 00 00 00 80 00 00 00 00 02 00 00 01 07")},
        {"Get info", EncodeBE<pkt_peticionInfo>(8, [](auto& p) { p.numConfig = -2; }),
         HeaderBE(8) + Hex("FF FF FF FE")},
        {"Get info Reply",
         EncodeBE<pkt_respuestaInfo>(9,
                                     [](auto& p) {
                                         p.preset = 5;
                                         p.tamanyoTotal = 0x1000;
                                         p.tamanyo = 0x100;
                                     }),
         HeaderBE(9) + Hex("00 00 00 05 00 00 10 00 00 00 01 00")},
        {"Read",
         EncodeBE<pkt_peticionLectura>(16,
                                       [](auto& p) {
                                           p.memoria = 3;
                                           p.tipoLectura = 0x0102;
                                           p.numDatos = 0x0304;
                                           p.dir = 0x05060708;
                                       }),
         HeaderBE(16) + Hex("00 00 00 03 01 02 03 04 05 06 07 08")},
        {"Reply Read",
         EncodeBE<pkt_respuestaLectura>(17,
                                        [](auto& p) {
                                            // -3 is written as FF FF FF FD.
                                            p.memoria = -3;
                                            p.tipoLectura = 0x0A0B;
                                            p.numDatos = 0x0C0D;
                                            p.dir = 0x0E0F1011;
                                        }),
         HeaderBE(17) + Hex("FF FF FF FD 0A 0B 0C 0D 0E 0F 10 11")},
        {"Write",
         EncodeBE<pkt_escrituraDatos>(18,
                                      [](auto& p) {
                                          p.memoria = 4;
                                          p.tipo = 2;
                                          p.numDatos = 256;
                                          p.dir = 0x200;
                                      }),
         HeaderBE(18) + Hex("00 00 00 04 00 02 01 00 00 00 02 00")},
        {"Set Config",
         EncodeBE<pkt_cambiaConfig>(10,
                                    [](auto& p) {
                                        // Set Config is encoded with its 20-byte name left empty.
                                        p.numConfig = 0;
                                        p.whatToDo = 4;
                                        p.newTimeStampLW = 0xF35BA6E7;
                                        p.newTimeStampHW = 0x40E5F903;
                                    }),
         HeaderBE(10) + Hex("00 00 00 00 00 04 00 00 F3 5B A6 E7 40 E5 F9 03") + Zeros(20)},
        {"Tell pages", EncodeBE<pkt_enviaPagina>(21, [](auto& p) { p.dirInicial = 0x00010000; }),
         HeaderBE(21) + Hex("00 01 00 00")},
        {"Reply pages", EncodeBE<pkt_respuestaPaginas>(22, [](auto& p) { p.dirInicial = 0x00020400; }),
         HeaderBE(22) + Hex("00 02 04 00")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.what;
}

namespace {

// Loads a datagram of non-zero bytes (so that every text field is full) in one order, saves it
// in both, and loads the other order back: every byte must come out where it went in.
template <class T> void RoundTrip(int32_t ExpectedSize) {
    // The class's declared size must match its table before the bytes are compared.
    EXPECT_EQ(T::Size(), ExpectedSize) << typeid(T).name();
    for (auto order : {enBigEndian, enLittleEndian}) {
        auto other = order == enBigEndian ? enLittleEndian : enBigEndian;
        TBytes pattern(size_t(T::Size()));
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = uint8_t(i * 37 % 251 + 1);
        T a;
        a.LoadFromStream(pattern, order);
        // A non-zero number shows that the header fields were actually loaded.
        EXPECT_NE(a.numPacket, 0u);
        TBytes same, swapped, back;
        a.SaveToStream(same, order);
        a.SaveToStream(swapped, other);
        T b;
        b.LoadFromStream(swapped, other);
        b.SaveToStream(back, order);
        EXPECT_EQ(same, pattern) << typeid(T).name() << " order " << int(order);
        EXPECT_EQ(back, pattern) << typeid(T).name() << " through the other order " << int(order);
        // The swapped copy must differ from the pattern, which shows the other order really
        // reversed some field.
        EXPECT_NE(swapped, pattern) << typeid(T).name();
    }
}

} // namespace

TEST(ProtocolPackets, EveryClassHasItsSizeAndRoundTrips) {
    RoundTrip<pkt_postCabecera>(16);
    RoundTrip<pkt_ack>(16);
    RoundTrip<pkt_connect>(20);
    RoundTrip<pkt_cambiarInfoRed>(24);
    RoundTrip<pkt_peticionDiscover>(20);
    RoundTrip<pkt_respuestaDiscover>(120);
    RoundTrip<pkt_cambiaInfo>(88);
    RoundTrip<pkt_cambiarPassword>(24);
    RoundTrip<pkt_replyPassword>(24);
    RoundTrip<pkt_reset>(17);
    RoundTrip<pkt_update>(32);
    RoundTrip<pkt_peticionInfo>(20);
    RoundTrip<pkt_respuestaInfo>(28);
    RoundTrip<pkt_peticionLectura>(28);
    RoundTrip<pkt_respuestaLectura>(28);
    RoundTrip<pkt_escrituraDatos>(28);
    RoundTrip<pkt_cambiaConfig>(52);
    RoundTrip<pkt_enviaPagina>(20);
    RoundTrip<pkt_respuestaPaginas>(20);
    // The bare pkt_cabecera is 8 bytes, half of the 16-byte header the packets use.
    EXPECT_EQ(pkt_cabecera::Size(), 8);
}

TEST(ProtocolPackets, PacketFromBytes) {
    const TBytes ping = Hex("45 42 00 09 00 06 00 10 00 00 00 03 00 00 00 00");
    // Eight zero bytes after the header give unknown codes room for a body, so they are rejected
    // for their code rather than for their length.
    auto withCode = [](uint16_t code) { return HeaderBE(code) + Zeros(8); };
    // A Reply Discover followed by four extra bytes, which must land in AdditionalData.
    const TBytes withPayload = kReplyDiscoverBE + Hex("DE AD BE EF");
    struct Case {
        const char* what;
        TBytes bytes;
        const std::type_info* type; // nullptr: no packet
        TBytes payload;
    };
    // The mark's two bytes must match one of the two orders, so 45 45 fails. Fewer than 16 bytes
    // fail, codes outside the table fail even with room for a body, and a packet shorter than its
    // class's fixed part fails.
    const Case cases[] = {
        {"no mark", Zeros(2) + TBytes(ping.begin() + 2, ping.end()), nullptr, {}},
        {"a swapped mark byte", Hex("45 45") + TBytes(ping.begin() + 2, ping.end()), nullptr, {}},
        {"nothing", {}, nullptr, {}},
        {"one byte", Hex("45"), nullptr, {}},
        {"the mark alone", Hex("45 42"), nullptr, {}},
        {"15 bytes", TBytes(ping.begin(), ping.end() - 1), nullptr, {}},
        {"code 5", withCode(5), nullptr, {}},
        {"code 7", withCode(7), nullptr, {}},
        {"code 26", withCode(26), nullptr, {}},
        {"code 0", withCode(0), nullptr, {}},
        {"code FFFF", Hex("45 42 00 09 FF FF 00 10") + Zeros(16), nullptr, {}},
        {"one byte short of a Reply Discover",
         TBytes(kReplyDiscoverBE.begin(), kReplyDiscoverBE.end() - 1),
         nullptr,
         {}},
        {"a header-only Reply Read", HeaderBE(17), nullptr, {}},
        {"a Reset without its byte", HeaderBE(11), nullptr, {}},
        {"a Ping", ping, &typeid(pkt_postCabecera), {}},
        {"exactly a Reply Discover", kReplyDiscoverBE, &typeid(pkt_respuestaDiscover), {}},
        {"4 bytes more", withPayload, &typeid(pkt_respuestaDiscover), Hex("DE AD BE EF")},
        {"a little-endian Reply Discover", kReplyDiscoverLE, &typeid(pkt_respuestaDiscover), {}},
        {"a Reply Read with data", HeaderBE(17) + Zeros(12) + Hex("01 02 03"), &typeid(pkt_respuestaLectura),
         Hex("01 02 03")},
        {"Connect is a plain header", withCode(23), &typeid(pkt_postCabecera), Zeros(8)},
        {"Disconnect", HeaderBE(24), &typeid(pkt_postCabecera), {}},
        {"ACK", HeaderBE(25), &typeid(pkt_ack), {}},
    };
    for (const auto& c : cases) {
        // The decoded type must match exactly, and bytes past the fixed part are kept as payload;
        // for example, Connect (code 23) decodes as a plain header and keeps its eight trailing
        // bytes.
        auto p = PacketFromBytes(c.bytes);
        if (!c.type) {
            EXPECT_FALSE(p) << c.what;
            continue;
        }
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(typeid(*p), *c.type) << c.what;
        EXPECT_EQ(p->AdditionalData, c.payload) << c.what;
    }
    // The trailing payload leaves the fixed fields as they were.
    ExpectReplyDiscover(As<pkt_respuestaDiscover>(PacketFromBytes(withPayload)));
}

TEST(ProtocolPackets, CommandNamesAndDescriptions) {
    struct Case {
        uint16_t code;
        const char* name;
    };
    // Codes missing from the table give "Unknown" and four uppercase hex digits: 26 becomes 001A
    // and 0xABCD stays ABCD.
    const Case cases[] = {
        {1, "Set IP & SubnetMask"},
        {2, "Discover"},
        {3, "Reply Discover"},
        {4, "Change Dev Info"},
        {6, "Ping"},
        {8, "Get info"},
        {9, "Get info Reply"},
        {10, "Set Config"},
        {11, "Reset"},
        {12, "Check Pass"},
        {13, "Reply Pass"},
        {14, "Update"},
        {16, "Read"},
        {17, "Reply Read"},
        {18, "Write"},
        {21, "Tell pages"},
        {22, "Reply pages"},
        {23, "Connect"},
        {24, "Disconnect"},
        {25, "ACK"},
        {0, "Unknown 0000"},
        {5, "Unknown 0005"},
        {7, "Unknown 0007"},
        {15, "Unknown 000F"},
        {19, "Unknown 0013"},
        {20, "Unknown 0014"},
        {26, "Unknown 001A"},
        {0xABCD, "Unknown ABCD"},
    };
    for (const auto& c : cases) {
        pkt_cabecera p;
        p.orden = c.code;
        EXPECT_EQ(p.GetCommandName(), c.name) << c.code;
    }

    pkt_ack ack;
    ack.orden = 25;
    ack.vProt = 9;
    ack.numPacket = 12;
    std::vector<std::string> lines{"before"};
    // GetDescription appends to the lines it is given, so "before" stays at the front; for an ACK
    // the number is labelled "Waited Packet".
    ack.GetDescription(lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"before", "Command: ACK", "Prot Version: 9", "Waited Packet: 12"}));

    pkt_reset reset;
    reset.orden = 11;
    reset.vProt = 8;
    // A number above the signed 32-bit range checks that it is printed unsigned; a Reset labels it
    // "Num Packet".
    reset.numPacket = 4000000000u;
    lines.clear();
    reset.GetDescription(lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Command: Reset", "Prot Version: 8", "Num Packet: 4000000000"}));
}
