// The PX-30: six DMX channels and an Art-Net node; its device reports hardware revision 1 as 0,
// whose firmware file it takes.
#pragma once

#include "devices/QV.OSCDevice.h"
#include "lightdevices/PX_DMX_Rx.h"

namespace lightdevices {

class TDevice_PX30 : public devices::TOSCDevice {
public:
    using devices::TOSCDevice::TOSCDevice;

protected:
    void ParseStrings(const devices::TStringsData& AStrings) override;
};

class TQV_PX30 : public TQV_ArtNetRx {
public:
    explicit TQV_PX30(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

// Registers type 7.
void RegisterPX30();

} // namespace lightdevices
