// Appending a code point to UTF-8 text: the one encoder behind every conversion to UTF-8; and the
// strict test of whether bytes are UTF-8 at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace foundation {

// Surrogates and values beyond Unicode become U+FFFD.
inline void AppendUtf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of the well-formed sequence at p (of n bytes left), 0 when it is not one: overlong
// forms, surrogates and values beyond Unicode are not UTF-8 either. Its code point goes to Out.
inline size_t Utf8SequenceLength(const uint8_t* p, size_t n, char32_t& Out) {
    if (n == 0) return 0;
    uint8_t b = p[0];
    if (b < 0x80) {
        Out = b;
        return 1;
    }
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    char32_t c = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        c = c << 6 | (p[k] & 0x3F);
    }
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < Least[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
    Out = c;
    return len;
}

inline bool IsUtf8(const uint8_t* p, size_t n) {
    char32_t ignored;
    for (size_t i = 0, len; i < n; i += len)
        if ((len = Utf8SequenceLength(p + i, n - i, ignored)) == 0) return false;
    return true;
}

} // namespace foundation
