/*
 * Builds and registers the PX-30, an Art-Net receiver whose device is a TDevice_PX30 instead of
 * the generic OSC device. That device stores a hardware revision of 1 as 0 once the base parse of
 * the device strings is done.
 */
#include "lightdevices/PX30.h"

#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"

namespace lightdevices {

void TDevice_PX30::ParseStrings(const devices::TStringsData& AStrings) {
    devices::TOSCDevice::ParseStrings(AStrings);
    // Runs after the base parse, so it rewrites the revision just read; any other revision stays
    // as parsed.
    if (FVersions.VHardware == 1) FVersions.VHardware = 0;
}

TQV_PX30::TQV_PX30(const TGetControlled& ADeviceGetter) : TQV_ArtNetRx(ADeviceGetter) {
    Describe(PX30Type);
}

void TQV_PX30::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX30>(ADevice, [](IInterface* AController, IPtr<IInterface>& AControlled) {
        auto* device = foundation::Make<TDevice_PX30>(
            AController, RegisteredInfo(PX30Type), foundation::NewMsgServer(),
            osc::CreateOSCMethodReceiverDefault(), [] { return osc::CreateOSCMethod(); });
        AControlled = IPtr<IInterface>(static_cast<devices::IDevice*>(device));
    });
}

void RegisterPX30() {
    devices::RegisterDeviceType(ModelInfo(PX30Type), TQV_PX30::CreateDevice);
}

} // namespace lightdevices
