/*
 * Wraps the foundation IPv4 text routines and formats MAC bytes as text.
 */
#include "devicelink/funcionesRed.h"

#include <cstdio>

#include "foundation/IPv4.h"

namespace devicelink {

bool IPStrToLongWord(const std::string& AText, uint32_t& AValue) {
    const auto value = foundation::ParseIPv4(AText);
    if (!value) return false;
    AValue = *value;
    return true;
}

std::string LongWordToIPStr(uint32_t AValue) {
    return foundation::IPv4Text(AValue);
}

std::string MACBytesToStr(const uint8_t* ABytes, size_t ACount, const std::string& ASeparator) {
    std::string text;
    // Capped at six bytes whatever ACount says; an ACount of 0 gives an empty text.
    for (size_t i = 0; i < ACount && i < 6; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", unsigned(ABytes[i]));
        // The separator goes only between pairs: {0x0A, 0x1B} with ":" gives "0A:1B".
        if (i > 0) text += ASeparator;
        text += pair;
    }
    return text;
}

} // namespace devicelink
