// Reading text: splitting it into parts or lines, and whole numbers in decimal or hexadecimal. One
// reading for the command line, the stored files, the devices' information strings and the wire.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace foundation {

// Every part between separators, empty ones included, so that "a::b" has three parts and "" one.
std::vector<std::string> SplitText(std::string_view Text, char Sep);
// The same at any of the characters of Seps.
std::vector<std::string> SplitText(std::string_view Text, std::string_view Seps);
// As SplitText, but an empty text has no parts at all (a list of nothing).
std::vector<std::string> SplitList(std::string_view Text, char Sep);
// Lines end at CR LF, CR or LF; a last line without a break counts, a break at the very end adds
// no empty line.
std::vector<std::string> SplitLines(std::string_view Text);

// Whether a "+" may stand before a whole number (stored values and other programs' output write
// one; the command line and the wire do not).
enum class TPlusSign { Refused, Allowed };

// The whole text as a decimal number of T's range; nothing before or after it. A "-" only where T
// is signed, a "+" only where allowed, never both.
template <class T> bool WholeNumber(std::string_view Text, T& Value, TPlusSign Plus = TPlusSign::Refused) {
    if (Plus == TPlusSign::Allowed && !Text.empty() && Text[0] == '+') {
        Text.remove_prefix(1);
        if (!Text.empty() && Text[0] == '-') return false;
    }
    const char* end = Text.data() + Text.size();
    auto [p, ec] = std::from_chars(Text.data(), end, Value);
    return !Text.empty() && ec == std::errc() && p == end;
}

// One hexadecimal digit of either case as its value; -1 for anything else.
constexpr int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

// The whole text as hexadecimal digits (either case, no "0x", no sign) of an unsigned T's range.
template <class T> bool HexNumber(std::string_view Text, T& Value) {
    static_assert(std::is_unsigned_v<T>, "hexadecimal text is read as an unsigned number");
    const char* end = Text.data() + Text.size();
    auto [p, ec] = std::from_chars(Text.data(), end, Value, 16);
    return !Text.empty() && ec == std::errc() && p == end;
}

} // namespace foundation
