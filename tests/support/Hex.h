// Bytes typed as hexadecimal text in tests: "45 42 00 09" (any character but 0-9 and A-F separates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> Hex(const std::string& Text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char ch : Text) {
        int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

} // namespace testsupport
