// What the network outputs share, each holding its own copy of the universe: the levels put on the
// wire (every channel scaled by the master, truncating; all zero during black-out), and how a
// change of the interface reaches that copy.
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

// A change of the interface written into a network sender, then reported back to the interface as
// accepted. "All channels" goes out as one packet, not 512. TSender has BeginUpdate(),
// EndUpdate(bool ASend), SetLevel(Index, Value) and SetMasterLevel(Value).
template <class TSender>
void WriteChange(IDMXInterface& AIntf, TSender ASender, int32_t Index, int32_t Value) {
    if (Index == DMXChUniverse) return;
    if (Index == DMXChAllChannels) {
        const uint8_t v = Value != 0 ? 255 : 0;
        ASender.BeginUpdate();
        try {
            for (int32_t i = 0; i < DMXChannels; ++i) {
                ASender.SetLevel(i, v);
                TDelegateUpdate updating(&AIntf);
                AIntf.setDMXCh(i, v);
            }
        } catch (...) {
            ASender.EndUpdate(false);
            throw;
        }
        ASender.EndUpdate(true);
        return;
    }
    if (Index == DMXChMaster) {
        ASender.SetMasterLevel(uint8_t(Value));
        TDelegateUpdate updating(&AIntf);
        AIntf.setDMXCh(DMXChMaster, uint8_t(Value));
        return;
    }
    if (Index < 0 || Index >= DMXChannels) return;
    ASender.SetLevel(Index, uint8_t(Value));
    TDelegateUpdate updating(&AIntf);
    AIntf.setDMXCh(Index, uint8_t(Value));
}

// An output made active shows what its sender holds: black-out, master and every channel.
inline void ShowSenderLevels(IDMXInterface& AIntf, const std::array<uint8_t, DMXChannels>& AData,
                             uint8_t AMaster, bool ABlackOut) {
    TDelegateUpdate updating(&AIntf);
    AIntf.SetBlackOut(ABlackOut);
    AIntf.SetDMXMaster(AMaster);
    AIntf.SetDMX(TBytes(AData.begin(), AData.end()));
}

} // namespace dmx
