/*
 * Parses and formats dotted IPv4 addresses, and uses the same parser to pick a local address and
 * to test for multicast.
 */
#include "foundation/IPv4.h"

#include "platform/Udp.h"

namespace foundation {

std::optional<uint32_t> ParseIPv4(std::string_view AText) {
    uint32_t address = 0;
    int parts = 0;
    size_t i = 0;
    for (;;) {
        const size_t start = i;
        uint32_t value = 0;
        // At most three digits are read per part, so "1234.0.0.0" reads 123 and then fails because
        // no dot follows.
        while (i < AText.size() && AText[i] >= '0' && AText[i] <= '9' && i - start < 3)
            value = value * 10 + uint32_t(AText[i++] - '0');
        const size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && AText[start] == '0')) return std::nullopt;
        address = address << 8 | value;
        if (++parts == 4) break;
        if (i >= AText.size() || AText[i] != '.') return std::nullopt;
        ++i;
    }
    if (i != AText.size()) return std::nullopt;
    return address;
}

std::string IPv4Text(uint32_t AAddress) {
    return std::to_string(AAddress >> 24) + '.' + std::to_string(AAddress >> 16 & 255) + '.' +
           std::to_string(AAddress >> 8 & 255) + '.' + std::to_string(AAddress & 255);
}

std::string FirstLocalIPv4Address() {
    for (const std::string& a : platform::LocalIPv4Addresses()) {
        const auto v = ParseIPv4(a);
        // Entries that do not parse are skipped just like loopback ones.
        if (v && (*v >> 24) != 127) return a;
    }
    return {};
}

bool IsMulticastIPv4(const std::string& Address) {
    const auto v = ParseIPv4(Address);
    // Top four bits 1110 means a first octet from 224 to 239.
    return v && (*v >> 28) == 0xE;
}

} // namespace foundation
