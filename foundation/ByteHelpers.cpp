/*
 * Converts a double to and from its two 32-bit halves by copying bytes, and binary buffers to and
 * from uppercase hex text.
 */
#include "foundation/ByteHelpers.h"

#include <cstring>

#include "foundation/Text.h"

namespace foundation {

// The first four bytes of the double in memory go to Low and the last four to High, and
// LongWordToDoubleWord puts them back the same way.
void DoubleWordToLongWord(const double& Value, uint32_t& High, uint32_t& Low) {
    static_assert(sizeof(double) == 8);
    uint8_t b[8];
    std::memcpy(b, &Value, 8);
    std::memcpy(&Low, b, 4);
    std::memcpy(&High, b + 4, 4);
}

void LongWordToDoubleWord(double& Value, uint32_t High, uint32_t Low) {
    uint8_t b[8];
    std::memcpy(b, &Low, 4);
    std::memcpy(b + 4, &High, 4);
    std::memcpy(&Value, b, 8);
}

int32_t StrToBin(uint8_t* Buffer, const std::string& Text, int32_t BufSize) {
    int32_t n = 0;
    // Stops at BufSize bytes, at a pair with a digit HexDigit rejects, or at a lone last digit:
    // "0A1" gives one byte, 0x0A, and returns 1.
    for (size_t i = 0; n < BufSize && i < Text.size(); i += 2) {
        int hi = HexDigit(Text[i]);
        int lo = i + 1 < Text.size() ? HexDigit(Text[i + 1]) : -1;
        if (hi < 0 || lo < 0) break;
        Buffer[n++] = uint8_t(hi << 4 | lo);
    }
    return n;
}

std::string BinToStr(const uint8_t* Buffer, int32_t BufSize) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string s;
    // A null buffer or a size of zero or less gives an empty string.
    if (!Buffer || BufSize <= 0) return s;
    s.reserve(size_t(BufSize) * 2);
    for (int32_t i = 0; i < BufSize; ++i) {
        s += Digits[Buffer[i] >> 4];
        s += Digits[Buffer[i] & 0xF];
    }
    return s;
}

} // namespace foundation
