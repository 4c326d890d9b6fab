/*
 * Builds and registers the PX-20R and PX-20R Plus: each is an Art-Net receiver around an OSC
 * device made for its own type code, and then takes that type's name and description; registration
 * pairs each type's record with its CreateDevice.
 */
#include "lightdevices/PX20R.h"

namespace lightdevices {

TQV_PX20R::TQV_PX20R(const TGetControlled& ADeviceGetter) : TQV_PX20R_Gen(ADeviceGetter) {
    Describe(PX20RType);
}

void TQV_PX20R::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX20R>(ADevice, OSCDeviceGetter(PX20RType));
}

TQV_PX20R_Plus::TQV_PX20R_Plus(const TGetControlled& ADeviceGetter) : TQV_PX20R_Gen(ADeviceGetter) {
    Describe(PX20RPlusType);
}

void TQV_PX20R_Plus::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX20R_Plus>(ADevice, OSCDeviceGetter(PX20RPlusType));
}

void RegisterPX20R() {
    devices::RegisterDeviceType(ModelInfo(PX20RType), TQV_PX20R::CreateDevice);
    devices::RegisterDeviceType(ModelInfo(PX20RPlusType), TQV_PX20R_Plus::CreateDevice);
}

} // namespace lightdevices
