// The USB serial framing on a byte stream that arrives in arbitrary chunks, read the way the USB
// device hands its buffer to the transport: decode while something is consumed, skip garbage to the
// next start mark. Each chunk lives in its own allocation, so a read past the end is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "osc/SerialCODEC.h"

using foundation::TBytes;
using namespace osc;

namespace {

void Check(bool Condition) {
    if (!Condition) std::abort();
}

void Drain(TBytes& Buffer) {
    for (;;) {
        size_t start = 0;
        while (start < Buffer.size() && Buffer[start] != SerialFrameStart)
            ++start;
        Buffer.erase(Buffer.begin(), Buffer.begin() + long(start));
        if (Buffer.empty()) return;
        // An exact-size copy: ASan reports any read beyond it.
        const size_t size = Buffer.size();
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
        std::copy(Buffer.begin(), Buffer.end(), copy.get());
        TBytes payload;
        const size_t used = SerialDecode(copy.get(), size, payload);
        Check(used <= size);
        if (used == 0) return;
        Check(used >= 2 && payload.size() <= used - 2);
        // What was decoded frames back into a frame that decodes to the same payload.
        const TBytes again = SerialEncode(payload);
        TBytes back;
        Check(SerialDecode(again.data(), again.size(), back) == again.size() && back == payload);
        Buffer.erase(Buffer.begin(), Buffer.begin() + long(used));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TBytes buffer;
    size_t i = 0;
    while (i < Size) {
        // Each chunk is led by one byte that gives its length (1 to 64).
        const size_t n = std::min<size_t>(Data[i] % 64 + 1, Size - i - 1);
        ++i;
        buffer.insert(buffer.end(), Data + i, Data + i + n);
        i += n;
        Drain(buffer);
    }
    return 0;
}
