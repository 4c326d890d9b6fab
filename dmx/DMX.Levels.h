// The levels an output puts on the wire: every channel scaled by the master (truncating), all
// zero during black-out. Shared by the network outputs, which hold their own copy of the universe.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "dmx/Intf.DMX.h"

namespace dmx {

inline void ScaleUniverse(const std::array<uint8_t, DMXChannels>& AData, uint8_t AMaster, bool ABlackOut,
                          uint8_t* AOut) {
    // Every change builds a packet: the usual cases (master at full, black-out) are a copy and a
    // fill rather than 512 divisions.
    if (ABlackOut || AMaster == 0) {
        std::memset(AOut, 0, AData.size());
    } else if (AMaster == 255) {
        std::memcpy(AOut, AData.data(), AData.size());
    } else {
        for (size_t i = 0; i < AData.size(); ++i)
            AOut[i] = uint8_t(AData[i] * AMaster / 255);
    }
}

} // namespace dmx
