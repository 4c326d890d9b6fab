// The Strata MX and Strata 8 controllers as legacy devices: their update erases the presets, so
// the user confirms it first.
#pragma once

#include <string>

#include "devicelink/QVEthernetDevice.h"

namespace devicelink {

inline constexpr const char* StrataUpdateWarningText =
    "WARNING! ALL the presets in the device \"%s\" will be lost!\r\nBE SURE you have a copy of them in a "
    "file, so you can reload them after the update!\r\nContinue with the update?";

class TQVDevice_Strata : public TQVEthernetDevice {
public:
    // Type code returned by getTipo; the Strata 8 subclass hides it with its own.
    static constexpr uint16_t Tipo = 12;
    explicit TQVDevice_Strata(std::string APhysicalAddr) : TQVEthernetDevice(std::move(APhysicalAddr)) {}
    static constexpr const char* DevName = "Strata MX";
    std::string getDevName() override { return DevName; }
    uint16_t getTipo() override { return Tipo; }
    // Outside an update the device always counts as connected; only while DoUpdate runs is the
    // base class asked.
    bool IsConnected() override { return FUpdating ? TQVEthernetDevice::IsConnected() : true; }

protected:
    // The firmware version offered to both Strata classes, the Strata 8 inheriting it.
    uint32_t getLatestVersion() override { return 14; }
    // Anything but OK cancels.
    bool ConfirmUpdate() override;
    bool DoUpdate() override;
    // Set only for the length of DoUpdate, by the guard there.
    bool FUpdating = false;
};

// The Strata 8 shares the confirmation, the update and the latest version, and differs only in its
// type code and name.
class TQVDevice_Strata8 : public TQVDevice_Strata {
public:
    static constexpr uint16_t Tipo = 9;
    explicit TQVDevice_Strata8(std::string APhysicalAddr) : TQVDevice_Strata(std::move(APhysicalAddr)) {}
    static constexpr const char* DevName = "Strata 8";
    std::string getDevName() override { return DevName; }
    uint16_t getTipo() override { return Tipo; }
};

} // namespace devicelink
