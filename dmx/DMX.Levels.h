// The levels an output puts on the wire: every channel scaled by the master (truncating), all
// zero during black-out. Shared by the network outputs, which hold their own copy of the universe.
#pragma once

#include <array>
#include <cstdint>

#include "dmx/Intf.DMX.h"

namespace dmx {

inline void ScaleUniverse(const std::array<uint8_t, DMXChannels>& AData, uint8_t AMaster, bool ABlackOut,
                          uint8_t* AOut) {
    for (size_t i = 0; i < AData.size(); ++i)
        AOut[i] = ABlackOut ? 0 : uint8_t(AData[i] * AMaster / 255);
}

} // namespace dmx
