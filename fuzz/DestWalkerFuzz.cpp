// Firmware update images from a folder anyone may write to: the record walker must stay inside
// the image and before its trailer whatever the header and the counts say, and the validity check
// must leave the bytes as it found them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "devices/QV.Device.h"

using namespace devices;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TBytes image(Data, Data + Size);
    TDestWalker walker(image);
    uint64_t counted = 0;
    while (auto r = walker.Next()) {
        if (r->DataOffset + r->DataSize > Size - TDestWalker::TrailerSize) std::abort();
        if (r->DataSize < r->Count || r->DataSize % 16 != 0) std::abort();
        counted += r->Count;
    }
    if (counted > walker.Total()) std::abort();
    if (walker.Done() != (!walker.Broken() && counted == walker.Total())) std::abort();

    TMemoryStream stream(image);
    for (uint16_t type : {uint16_t(2), uint16_t(5), uint16_t(8)})
        if (IsValidDestImage(stream, type) && !walker.Done()) std::abort();
    if (stream.Bytes() != image) std::abort();
    return 0;
}
