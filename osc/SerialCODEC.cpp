/*
 * Frames packets for the serial link and takes frames apart again. SerialEncode adds the marks and
 * escapes each mark byte in the payload with an extra 0x23. SerialDecode removes those escapes and
 * stops at the first unescaped 0x5C.
 */
#include "osc/SerialCODEC.h"

namespace osc {

namespace {
bool NeedsMark(uint8_t B) {
    return B == SerialFrameStart || B == SerialFrameEnd;
}
} // namespace

foundation::TBytes SerialEncode(const uint8_t* Data, size_t Size) {
    foundation::TBytes out;
    // Room for the two marks and one escape per eight bytes; more escapes only cost a
    // reallocation.
    out.reserve(Size + Size / 8 + 2); // marks are rare in OSC data
    out.push_back(SerialFrameStart);
    for (size_t i = 0; i < Size; ++i) {
        // Payload 41 23 5C becomes 23 41 23 23 23 5C 5C.
        if (NeedsMark(Data[i])) out.push_back(SerialFrameStart);
        out.push_back(Data[i]);
    }
    out.push_back(SerialFrameEnd);
    return out;
}

size_t SerialDecode(const uint8_t* Data, size_t Size, foundation::TBytes& Payload) {
    Payload.clear();
    if (Size == 0 || Data[0] != SerialFrameStart) return 0;
    for (size_t i = 1; i < Size; ++i) {
        if (Data[i] == SerialFrameStart) {
            // Inside a frame, a 0x23 escapes the byte after it, so 23 5C yields 5C instead of
            // ending the frame.
            if (++i == Size) break; // the marked byte has not arrived yet
            Payload.push_back(Data[i]);
        } else if (Data[i] == SerialFrameEnd) {
            return i + 1;
        } else {
            Payload.push_back(Data[i]);
        }
    }
    // An unfinished frame leaves Payload empty.
    Payload.clear();
    return 0;
}

} // namespace osc
