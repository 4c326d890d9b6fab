/*
 * Checks the byte layout written and read by the record serializer. Each record type derives from
 * TEndianNessRecord, naming itself and optionally a base record, and lists its serialized members
 * in a static Fields tuple with optional attributes. SaveToStream writes those fields in order and
 * in the given byte order, padding each number to its alignment counted from the start of the
 * stream. LoadFromStream and TEndianNess::Create read the fields back, and Size gives the encoded
 * length of a default record. The tests cover layout rules, sizes, round trips, read errors,
 * absent nested records and the byte-reversal helper.
 */
#include "foundation/EndianNess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "foundation/Exceptions.h"

using namespace foundation;

namespace {

// Small records, one per layout rule; their fields hold distinct non-zero values so that a byte in
// the wrong place shows.
struct R16_32 : TEndianNessRecord<R16_32> {
    uint16_t a = 0x1122;
    uint32_t b = 0x33445566;
    static constexpr auto Fields = std::tuple{Field<&R16_32::a>("a"), Field<&R16_32::b>("b")};
};

struct R8_16 : TEndianNessRecord<R8_16> {
    uint8_t a = 0xAA;
    int16_t b = 0x1122;
    static constexpr auto Fields = std::tuple{Field<&R8_16::a>("a"), Field<&R8_16::b>("b")};
};

struct R32_64 : TEndianNessRecord<R32_64> {
    uint32_t a = 0x01020304;
    uint64_t b = 0x1112131415161718;
    static constexpr auto Fields = std::tuple{Field<&R32_64::a>("a"), Field<&R32_64::b>("b")};
};

struct R8_64 : TEndianNessRecord<R8_64> {
    uint8_t a = 0xAA;
    double b = 1.5; // 3F F8 00 00 00 00 00 00
    static constexpr auto Fields = std::tuple{Field<&R8_64::a>("a"), Field<&R8_64::b>("b")};
};

struct RText_32 : TEndianNessRecord<RText_32> {
    std::string s = "Hello";
    uint32_t b = 0x01020304;
    static constexpr auto Fields = std::tuple{Field<&RText_32::s>("s"), Field<&RText_32::b>("b")};
};

struct RFixedText : TEndianNessRecord<RFixedText> {
    std::string s;
    // ENMaxLenAttribute(20) makes the text a fixed 20-byte field: longer text is cut, shorter text
    // is zero-filled, and no terminating zero is required.
    static constexpr auto Fields = std::tuple{Field<&RFixedText::s>("s", ENMaxLenAttribute(20))};
};

struct RMark : TEndianNessRecord<RMark> {
    uint16_t prot = 0x4542;
    static constexpr auto Fields = std::tuple{Field<&RMark::prot>("prot")};
};

struct RBytes6 : TEndianNessRecord<RBytes6> {
    std::array<uint8_t, 6> mac{};
    // With a length attribute the array takes exactly 6 bytes, with no count before it.
    static constexpr auto Fields = std::tuple{Field<&RBytes6::mac>("mac", ENMaxLenAttribute(6))};
};

struct R4x16_2x32 : TEndianNessRecord<R4x16_2x32> {
    uint16_t a = 1, b = 2, c = 3, d = 4;
    uint32_t e = 5, f = 6;
    static constexpr auto Fields =
        std::tuple{Field<&R4x16_2x32::a>("a"), Field<&R4x16_2x32::b>("b"), Field<&R4x16_2x32::c>("c"),
                   Field<&R4x16_2x32::d>("d"), Field<&R4x16_2x32::e>("e"), Field<&R4x16_2x32::f>("f")};
};

// The same layout as R16_32 with a left-out block between its fields.
struct RLeftOut : TEndianNessRecord<RLeftOut> {
    uint16_t a = 0x1122;
    // Marked with ENNotIncludePropAttribute, the block is neither written nor counted in Size.
    TBytes extra = {1, 2, 3};
    uint32_t b = 0x33445566;
    static constexpr auto Fields =
        std::tuple{Field<&RLeftOut::a>("a"), Field<&RLeftOut::extra>("extra", ENNotIncludePropAttribute()),
                   Field<&RLeftOut::b>("b")};
};

// A derived record: the base's fields come first.
struct RDerived : TEndianNessRecord<RDerived, R8_16> {
    // This field is encoded after R8_16's a and b, at offset 4, giving 5 bytes in all.
    uint8_t c = 0xCC;
    static constexpr auto Fields = std::tuple{Field<&RDerived::c>("c")};
};

struct RInner : TEndianNessRecord<RInner> {
    uint8_t a = 0xA1;
    uint32_t b = 0xB1B2B3B4;
    static constexpr auto Fields = std::tuple{Field<&RInner::a>("a"), Field<&RInner::b>("b")};
};

// The inner record starts at offset 2, so its 32-bit field needs one padding byte, not three.
struct ROuter : TEndianNessRecord<ROuter> {
    uint16_t x = 0x0102;
    // TNested is used through -> and can be reset or set to nullptr; saving an empty one fails.
    TNested<RInner> inner;
    static constexpr auto Fields = std::tuple{Field<&ROuter::x>("x"), Field<&ROuter::inner>("inner")};
};

struct ROuterOuter : TEndianNessRecord<ROuterOuter> {
    uint8_t y = 0x77;
    // The offsets are y 0, padding 1, x 2..3, inner a 4, padding 5..7 and inner b 8..11, for 12
    // bytes in all.
    TNested<ROuter> outer;
    static constexpr auto Fields =
        std::tuple{Field<&ROuterOuter::y>("y"), Field<&ROuterOuter::outer>("outer")};
};

struct RArrays : TEndianNessRecord<RArrays> {
    // A fixed array of two 16-bit values is followed by a vector, which is written at its current
    // length with no count before it.
    std::array<uint16_t, 2> fixed{0x0102, 0x0304};
    std::vector<uint32_t> dynamic{0x0A0B0C0D};
    static constexpr auto Fields = std::tuple{Field<&RArrays::fixed>("fixed", ENMaxLenAttribute(2)),
                                              Field<&RArrays::dynamic>("dynamic")};
};

// Builds a default record, lets Fill change it, and returns its encoding in a fresh buffer.
template <class R> TBytes Encode(TEndianNessType Order, std::function<void(R&)> Fill = {}) {
    R r;
    if (Fill) Fill(r);
    TBytes out;
    r.SaveToStream(out, Order);
    return out;
}

} // namespace

TEST(EndianNess, LayoutRules) {
    struct Case {
        const char* what;
        TBytes bytes;
        TBytes expected;
    };
    const std::string twentyFive = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    // R16_32 gets two padding bytes because its 32-bit field moves from offset 2 to 4. R8_64 shows
    // that a 64-bit value aligns only to 4. RText_32's six bytes of Hello plus zero pad to 8.
    const Case cases[] = {
        {"16 then 32 bits", Encode<R16_32>(enBigEndian), {0x11, 0x22, 0, 0, 0x33, 0x44, 0x55, 0x66}},
        {"16 then 32 bits, little-endian",
         Encode<R16_32>(enLittleEndian),
         {0x22, 0x11, 0, 0, 0x66, 0x55, 0x44, 0x33}},
        {"8 then 16 bits", Encode<R8_16>(enBigEndian), {0xAA, 0, 0x11, 0x22}},
        {"64 bits after 32 need no padding",
         Encode<R32_64>(enBigEndian),
         {1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}},
        {"64 bits after 8 are aligned to 4",
         Encode<R8_64>(enBigEndian),
         {0xAA, 0, 0, 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {"64-bit float, little-endian",
         Encode<R8_64>(enLittleEndian),
         {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"a terminated string, then 32 bits padded from the record's start",
         Encode<RText_32>(enBigEndian),
         {'H', 'e', 'l', 'l', 'o', 0, 0, 0, 1, 2, 3, 4}},
        {"an empty terminated string is one zero",
         Encode<RText_32>(enBigEndian, [](auto& r) { r.s.clear(); }),
         {0, 0, 0, 0, 1, 2, 3, 4}},
        {"mark 20 with 25 characters: 20 bytes, no zero",
         Encode<RFixedText>(enBigEndian, [&](auto& r) { r.s = twentyFive; }),
         TBytes(twentyFive.begin(), twentyFive.begin() + 20)},
        {"mark 20 with 3 characters: zero-filled",
         Encode<RFixedText>(enBigEndian, [](auto& r) { r.s = "abc"; }),
         {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a character outside Windows-1252 is '?'",
         Encode<RFixedText>(enBigEndian, [](auto& r) { r.s = "\xE4\xB8\xAD\xE2\x82\xAC\xC3\xA9"; }), // 中€é
         {'?', 0x80, 0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"0x4542 big-endian", Encode<RMark>(enBigEndian), {0x45, 0x42}},
        {"0x4542 little-endian", Encode<RMark>(enLittleEndian), {0x42, 0x45}},
        {"a 6-byte array left empty", Encode<RBytes6>(enBigEndian), {0, 0, 0, 0, 0, 0}},
        {"a left-out field changes nothing", Encode<RLeftOut>(enBigEndian), Encode<R16_32>(enBigEndian)},
        {"the base class's fields first", Encode<RDerived>(enBigEndian), {0xAA, 0, 0x11, 0x22, 0xCC}},
        {"a nested record aligns from the outer start",
         Encode<ROuter>(enBigEndian),
         {1, 2, 0xA1, 0, 0xB1, 0xB2, 0xB3, 0xB4}},
        {"the same record alone", Encode<RInner>(enBigEndian), {0xA1, 0, 0, 0, 0xB1, 0xB2, 0xB3, 0xB4}},
        {"array elements each by their kind",
         Encode<RArrays>(enBigEndian),
         {1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.what;
}

TEST(EndianNess, SizeOfFixedRecords) {
    // Four 16-bit fields fill offsets 0..7 and two 32-bit fields fill 8..15, so there is no
    // padding.
    EXPECT_EQ(R4x16_2x32::Size(), 16);
    EXPECT_EQ(R16_32::Size(), 8);
    EXPECT_EQ(RLeftOut::Size(), 8);
    EXPECT_EQ(RBytes6::Size(), 6);
    EXPECT_EQ(RFixedText::Size(), 20);
    EXPECT_EQ(RText_32::Size(), 12) << "the default text \"Hello\" counts";
    EXPECT_EQ(RDerived::Size(), 5);
    EXPECT_EQ(R8_16::Size(), 4) << "the derived class's size is not cached for its base";
    EXPECT_EQ(ROuterOuter::Size(), 12);
}

TEST(EndianNess, LoadsWhatItSaved) {
    // Each pass saves and loads in the same order, and Endian() reports the order that was used.
    for (auto order : {enBigEndian, enLittleEndian}) {
        ROuterOuter a;
        a.y = 0x01;
        a.outer->x = 0xFEDC;
        a.outer->inner->a = 0x55;
        a.outer->inner->b = 0x89ABCDEF;
        TBytes bytes;
        a.SaveToStream(bytes, order);
        EXPECT_EQ(a.Endian(), order);
        ASSERT_EQ(bytes.size(), 12u);

        // Create builds a new record from raw bytes, and it sets the byte order on nested records
        // too.
        auto b = TEndianNess::Create<ROuterOuter>(bytes.data(), bytes.size(), order);
        EXPECT_EQ(b->Endian(), order);
        EXPECT_EQ(b->outer->inner->Endian(), order) << "a nested record's byte order is set too";
        EXPECT_EQ(b->y, 0x01);
        EXPECT_EQ(b->outer->x, 0xFEDC);
        EXPECT_EQ(b->outer->inner->a, 0x55);
        EXPECT_EQ(b->outer->inner->b, 0x89ABCDEFu);
    }

    RFixedText t;
    t.s = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    TBytes bytes;
    t.SaveToStream(bytes, enBigEndian);
    // Only the 20 characters kept when saving come back; the five that were cut off are gone.
    EXPECT_EQ(TEndianNess::Create<RFixedText>(bytes.data(), bytes.size(), enBigEndian)->s,
              "ABCDEFGHIJKLMNOPQRST");

    // 0xE9 is read as one Windows-1252 byte and returned as UTF-8. The zero at offset 4 ends the
    // text, and the filler after it is ignored.
    TBytes latin = {'c', 'a', 'f', 0xE9, 0, 'x'};
    latin.resize(20, 'y');
    EXPECT_EQ(TEndianNess::Create<RFixedText>(latin.data(), latin.size(), enLittleEndian)->s, "caf\xC3\xA9")
        << "the text ends at the first zero among the 20 bytes";

    TBytes text = {'H', 'i', 0, 0, 9, 8, 7, 6};
    // The terminated string takes Hi and its zero, and one padding byte brings b to offset 4.
    auto r = TEndianNess::Create<RText_32>(text.data(), text.size(), enBigEndian);
    EXPECT_EQ(r->s, "Hi");
    EXPECT_EQ(r->b, 0x09080706u);

    // A dynamic array is read at its current length, never resized.
    RArrays arrays;
    // Two elements are read because the vector holds two. That uses 4 bytes for fixed and 8 for
    // dynamic, and the trailing 0xFF is never read.
    arrays.dynamic.assign(2, 0);
    TBytes ab = {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0xFF};
    arrays.LoadFromStream(ab, enBigEndian);
    EXPECT_EQ(arrays.fixed, (std::array<uint16_t, 2>{1, 2}));
    EXPECT_EQ(arrays.dynamic, (std::vector<uint32_t>{3, 4}));
}

TEST(EndianNess, ShortOrUnterminatedInputIsAReadError) {
    struct Case {
        const char* what;
        std::function<void()> load;
    };
    const TBytes ten(10, 0x11);
    const Case cases[] = {
        {"10 bytes into a 16-byte record", [&] { R4x16_2x32().LoadFromStream(ten, enBigEndian); }},
        {"nothing at all", [] { R8_16().LoadFromStream(nullptr, 0, enBigEndian); }},
        {"input ending inside the padding",
         [] {
             // The two bytes cover a and its padding but not the 16-bit field.
             R8_16().LoadFromStream(TBytes{1, 0}, enBigEndian);
         }},
        {"19 bytes for a 20-byte text", [] { RFixedText().LoadFromStream(TBytes(19, 'a'), enBigEndian); }},
        {"a terminated string without its zero",
         [] { RText_32().LoadFromStream(TBytes(40, 'a'), enBigEndian); }},
        {"a string's zero as the last byte",
         [] {
             // The string and its zero are read, but nothing is left for the padding and the
             // 32-bit field.
             RText_32().LoadFromStream(TBytes{'a', 0}, enBigEndian);
         }},
    };
    for (const auto& c : cases) {
        try {
            c.load();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Exception& e) {
            // Every short read reports the same message, whatever field ran out.
            EXPECT_STREQ(e.what(), "Stream read error") << c.what;
        }
    }
}

TEST(EndianNess, AbsentNestedRecord) {
    ROuter r;
    // With inner emptied, saving reaches a field that holds no record.
    r.inner.reset();
    TBytes out = {9, 9};
    try {
        r.SaveToStream(out, enBigEndian);
        ADD_FAILURE() << "saved without its nested record";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error on Field: inner");
    }
    EXPECT_EQ(out, (TBytes{9, 9})) << "the output parameter is left alone on failure";

    ROuterOuter rr;
    rr.outer->inner = nullptr;
    try {
        rr.SaveToStream(out, enBigEndian);
        ADD_FAILURE() << "saved without its nested record";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error on Field: outer") << "the outermost field is named";
    }

    // A stream keeps what was written before the failing field.
    TMemoryStream s;
    EXPECT_THROW(rr.SaveToStream(s, enBigEndian), Exception);
    // y, one padding byte and x reach the stream before inner fails.
    EXPECT_EQ(s.Bytes(), (TBytes{0x77, 0, 1, 2}));

    try {
        // Twelve zero bytes are enough input, so the failure comes from the absent nested record
        // and not from a short read.
        rr.LoadFromStream(TBytes(12, 0), enBigEndian);
        ADD_FAILURE() << "loaded without its nested record";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Nested objects MUST be TNewEndianNess") << "loading does not wrap";
    }
}

TEST(EndianNess, AlignmentCountsFromTheStreamStart) {
    TMemoryStream out;
    out.Write(TBytes{0xEE});
    R8_16 r;
    // The record starts at stream offset 1, so a lands at 1 and b at 2, which is already even.
    // Alone, R8_16 would pad after a.
    r.SaveToStream(out, enBigEndian);
    EXPECT_EQ(out.Bytes(), (TBytes{0xEE, 0xAA, 0x11, 0x22}))
        << "the 16-bit field needs no padding at offset 2";

    TMemoryStream in(TBytes{0xEE, 0xAA, 0x22, 0x11, 0xFF});
    in.SetPosition(1);
    R8_16 back;
    // Reading little-endian from offset 1 takes a from byte 1 and b from bytes 2..3 as 0x22 0x11.
    // That leaves the position at 4 with 0xFF unread.
    back.LoadFromStream(in, enLittleEndian);
    EXPECT_EQ(back.a, 0xAA);
    EXPECT_EQ(back.b, 0x1122);
    EXPECT_EQ(in.GetPosition(), 4);
}

// A stream other than a memory stream is read from its position on, and left after the record.
TEST(EndianNess, LoadsFromAFileStream) {
    // The process id keeps the files of concurrent test runs apart.
    auto path =
        std::filesystem::temp_directory_path() / ("lumacue-endian-" + std::to_string(::getpid()) + ".bin");
    {
        TFileStream f(path.string(), TFileMode::fmCreate);
        f.Write(TBytes{0xEE, 0xAA, 0x11, 0x22, 0x33});
        f.Close();
    }
    {
        TFileStream f(path.string(), TFileMode::fmOpenRead);
        f.SetPosition(1);
        R8_16 r;
        r.LoadFromStream(f, enBigEndian);
        EXPECT_EQ(r.a, 0xAA);
        EXPECT_EQ(r.b, 0x1122);
        EXPECT_EQ(f.GetPosition(), 4);
        // Only 0x33 is left after position 4.
        EXPECT_THROW(r.LoadFromStream(f, enBigEndian), Exception) << "one byte left for a 4-byte record";
    }
    std::filesystem::remove(path);
}

TEST(EndianNess, EndianChange) {
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    uint8_t dst[5] = {};
    // endianChange reverses the order of the given number of bytes.
    TEndianNess::endianChange(src, dst, 5);
    EXPECT_EQ(TBytes(dst, dst + 5), (TBytes{5, 4, 3, 2, 1}));

    uint8_t same[5] = {1, 2, 3, 4, 5};
    TEndianNess::endianChange(same, same, 5);
    EXPECT_EQ(TBytes(same, same + 5), (TBytes{5, 4, 3, 2, 1})) << "one buffer for input and output";

    uint8_t overlap[6] = {1, 2, 3, 4, 5, 6};
    // With the output one byte past the input, the source bytes 1..5 come out reversed in slots
    // 1..5, and slot 0 is left alone.
    TEndianNess::endianChange(overlap, overlap + 1, 5);
    EXPECT_EQ(TBytes(overlap, overlap + 6), (TBytes{1, 5, 4, 3, 2, 1})) << "overlapping buffers";
}
