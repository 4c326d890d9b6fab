// Legacy firmware images from a folder anyone may write to: the check that runs before anything
// is sent must keep every record inside the image and accept only records adding up to the total.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devicelink/QVClient.h"

using namespace devicelink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TBytes image(Data, Data + Size);
    uint32_t total = 0;
    const auto records = ParseLegacyImage(image, total);
    if (!records) return 0;
    uint64_t counted = 0;
    size_t end = 4;
    for (const auto& r : *records) {
        if (r.DataOffset != end + 5 || r.DataOffset + r.DataSize > Size) std::abort();
        if (r.DataSize < r.Count || r.DataSize % 16 != 0 || r.DataSize >= size_t(r.Count) + 16) std::abort();
        end = r.DataOffset + r.DataSize;
        counted += r.Count;
    }
    if (counted != total) std::abort();
    return 0;
}
