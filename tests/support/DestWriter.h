// Builds firmware update images (".dest") for tests and benchmarks: the payload total, the data
// records, the type code and the checksum computed over the image with its last 4 bytes as zero.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/CRC.h"
#include "foundation/Streams.h"

namespace testsupport {

struct TDestImage {
    struct TRecord {
        uint32_t Address;
        std::vector<uint8_t> Data; // Count is its size; padded to 16 in the image
    };
    std::vector<TRecord> Records;
    uint16_t TypeCode = 0;
    // The payload total written in bytes 0-3; by default the sum of the record counts.
    int64_t Total = -1;

    foundation::TBytes Bytes() const {
        foundation::TBytes b;
        uint32_t total = 0;
        for (const auto& r : Records)
            total += uint32_t(r.Data.size());
        if (Total >= 0) total = uint32_t(Total);
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(total >> (8 * i)));
        for (const auto& r : Records) {
            for (int i = 3; i >= 0; --i)
                b.push_back(uint8_t(r.Address >> (8 * i)));
            b.push_back(uint8_t(r.Data.size()));
            b.insert(b.end(), r.Data.begin(), r.Data.end());
            for (size_t n = r.Data.size(); n % 16 != 0; ++n)
                b.push_back(0xEE); // padding the device receives with the data
        }
        b.push_back(uint8_t(TypeCode));
        b.push_back(uint8_t(TypeCode >> 8));
        b.insert(b.end(), 6, 0); // two bytes the device ignores, then the checksum
        Seal(b);
        return b;
    }

    // Writes a new checksum into the last 4 bytes.
    static void Seal(foundation::TBytes& b) {
        for (size_t i = b.size() - 4; i < b.size(); ++i)
            b[i] = 0;
        uint32_t crc = ~foundation::UpdateCRC32(0xFFFFFFFFu, b.data(), b.size());
        for (int i = 0; i < 4; ++i)
            b[b.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
    }

    void WriteTo(const std::string& AFileName) const {
        auto b = Bytes();
        std::ofstream(AFileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
};

} // namespace testsupport
