#include "osc/SerialCODEC.h"

namespace osc {

namespace {
bool NeedsMark(uint8_t B) {
    return B == SerialFrameStart || B == SerialFrameEnd;
}
} // namespace

foundation::TBytes SerialEncode(const uint8_t* Data, size_t Size) {
    size_t marks = 0;
    for (size_t i = 0; i < Size; ++i)
        marks += NeedsMark(Data[i]);
    foundation::TBytes out(Size + marks + 2);
    uint8_t* o = out.data();
    *o++ = SerialFrameStart;
    for (size_t i = 0; i < Size; ++i) {
        if (NeedsMark(Data[i])) *o++ = SerialFrameStart;
        *o++ = Data[i];
    }
    *o = SerialFrameEnd;
    return out;
}

size_t SerialDecode(const uint8_t* Data, size_t Size, foundation::TBytes& Payload) {
    Payload.clear();
    if (Size == 0 || Data[0] != SerialFrameStart) return 0;
    // First find where the frame ends and how much data it holds: the buffer may hold many frames,
    // or the start of one that has not ended yet, and only this frame's bytes are worth copying.
    size_t end = 0, count = 0;
    for (size_t i = 1; i < Size && !end; ++i) {
        if (Data[i] == SerialFrameStart) {
            if (++i == Size) return 0; // the marked byte has not arrived yet
            ++count;
        } else if (Data[i] == SerialFrameEnd) {
            end = i;
        } else {
            ++count;
        }
    }
    if (!end) return 0;
    Payload.resize(count);
    uint8_t* o = Payload.data();
    for (size_t i = 1; i < end; ++i) {
        if (Data[i] == SerialFrameStart) ++i;
        *o++ = Data[i];
    }
    return end + 1;
}

} // namespace osc
