/*
 * Converts between callers' wide strings and UTF-8, pairing or splitting surrogates only where
 * wchar_t is 16 bits, and copies results into caller buffers, cutting them short but returning the
 * full length.
 */
#include "foundation/WideText.h"

#include <algorithm>

#include "foundation/Utf8.h"

namespace foundation {

std::string WideToUtf8(const wchar_t* Text) {
    std::string out;
    if (!Text) return out;
    for (const wchar_t* p = Text; *p; ++p) {
        uint32_t c = uint32_t(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate joins only a low one right after it, and p then moves past that low
            // unit; a lone surrogate goes on to AppendUtf8, which writes U+FFFD.
            if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(*++p) - 0xDC00);
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& Text) {
    std::wstring out;
    auto* p = reinterpret_cast<const uint8_t*>(Text.data());
    for (size_t i = 0; i < Text.size();) {
        char32_t c = 0xFFFD;
        size_t len = Utf8SequenceLength(p + i, Text.size() - i, c);
        // A bad byte advances by one, so each becomes its own U+FFFD and the loop always moves on.
        i += len ? len : 1;
        if (!len) c = 0xFFFD;
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                // For code point 0x1F600, c - 0x10000 is 0xF600, giving the high unit 0xD800 +
                // 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
                out += wchar_t(0xD800 + ((c - 0x10000) >> 10));
                c = 0xDC00 + ((c - 0x10000) & 0x3FF);
            }
        }
        out += wchar_t(c);
    }
    return out;
}

int32_t CopyToCaller(const std::wstring& Text, wchar_t* Buffer, int32_t Capacity) {
    if (Buffer && Capacity > 0) {
        size_t n = std::min(Text.size(), size_t(Capacity) - 1);
        std::copy_n(Text.begin(), n, Buffer);
        Buffer[n] = 0;
    }
    return int32_t(Text.size());
}

} // namespace foundation
