// Reading text: the splits and the whole numbers that the command line, the stored files, the
// devices' information strings and the wire share.
#include "foundation/Text.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace foundation;
using Parts = std::vector<std::string>;

// SplitText keeps the empty piece between two adjacent separators and gives one empty piece for
// empty text. The string overload treats each of its characters as a separator. SplitList differs
// only in giving no items for empty text. SplitLines counts CRLF, CR and LF each as one break, and
// a single trailing break adds no empty line.
TEST(Text, SplitsKeepEmptyPartsAndListsOfNothingAreEmpty) {
    EXPECT_EQ(SplitText("a::b", ':'), (Parts{"a", "", "b"}));
    EXPECT_EQ(SplitText("", ':'), Parts{""});
    EXPECT_EQ(SplitText("/a*b?", "*?"), (Parts{"/a", "b", ""}));
    EXPECT_EQ(SplitList("", '.'), Parts{});
    EXPECT_EQ(SplitList("4.1.", '.'), (Parts{"4", "1", ""}));
    EXPECT_EQ(SplitLines("a\r\nb\rc\n\nd"), (Parts{"a", "b", "c", "", "d"}));
    EXPECT_EQ(SplitLines("a\n"), Parts{"a"});
    EXPECT_EQ(SplitLines(""), Parts{});
}

// "-2147483648" parses because INT32_MIN's magnitude is one more than INT32_MAX, so "2147483648"
// overflows. A plus passes only when Allowed, and any leading space or trailing character fails
// the whole text.
TEST(Text, AWholeNumberIsTheWholeTextAndOneSignAtMost) {
    struct Case {
        const char* Text;
        TPlusSign Plus;
        bool Ok;
        int32_t Value;
    };
    const Case cases[] = {
        {"42", TPlusSign::Refused, true, 42},
        {"-7", TPlusSign::Refused, true, -7},
        {"+7", TPlusSign::Refused, false, 0},
        {"+7", TPlusSign::Allowed, true, 7},
        {"+-7", TPlusSign::Allowed, false, 0},
        {"+", TPlusSign::Allowed, false, 0},
        {"", TPlusSign::Allowed, false, 0},
        {" 7", TPlusSign::Allowed, false, 0},
        {"7x", TPlusSign::Allowed, false, 0},
        {"2147483648", TPlusSign::Allowed, false, 0},
        {"-2147483648", TPlusSign::Refused, true, INT32_MIN},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        // The quoted text in the failure message shows which case failed.
        EXPECT_EQ(WholeNumber(c.Text, v, c.Plus), c.Ok) << '"' << c.Text << '"';
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
    // The unsigned 16-bit overload, called without a plus argument, refuses a minus sign and
    // anything above 65535.
    uint16_t port = 0;
    EXPECT_FALSE(WholeNumber("-1", port));
    EXPECT_FALSE(WholeNumber("65536", port));
}

TEST(Text, HexadecimalIsDigitsOfEitherCaseOnly) {
    uint32_t v = 0;
    EXPECT_TRUE(HexNumber("fFfF0001", v));
    EXPECT_EQ(v, 0xFFFF0001u);
    // No "0x" prefix and no sign are read. Nine digits ("100000000" is 2^32) do not fit 32 bits.
    for (const char* bad : {"", "0x1F", "-1", "1G", "100000000"})
        EXPECT_FALSE(HexNumber(bad, v)) << bad;
    // HexDigit gives the digit's value for either case, or -1 for a character that is not
    // hexadecimal.
    EXPECT_EQ(HexDigit('a'), 10);
    EXPECT_EQ(HexDigit('F'), 15);
    EXPECT_EQ(HexDigit('g'), -1);
}
