// The framing of OSC packets on the USB serial link: "#" (0x23), the payload with every 0x23 and
// 0x5C preceded by an extra 0x23, then "\" (0x5C).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Streams.h"

namespace osc {

inline constexpr uint8_t SerialFrameStart = 0x23;
inline constexpr uint8_t SerialFrameEnd = 0x5C;

foundation::TBytes SerialEncode(const uint8_t* Data, size_t Size);
inline foundation::TBytes SerialEncode(const foundation::TBytes& Data) {
    return SerialEncode(Data.data(), Data.size());
}

// Decodes the frame at the start of Data: returns the bytes it spans, both marks included, with its
// payload in Payload; 0 when Data does not begin with 0x23 or the frame has not ended yet (the
// caller waits for more bytes). Never reads past Size.
size_t SerialDecode(const uint8_t* Data, size_t Size, foundation::TBytes& Payload);

} // namespace osc
