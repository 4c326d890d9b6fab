/*
 * Two models on the common TQV_PX20E_Gen base, set apart here only by the type constant each
 * passes to Describe and to OSCDeviceGetter. RegisterPX20E enters both in the device type registry
 * with their CreateDevice factories.
 */
#include "lightdevices/PX20E.h"

namespace lightdevices {

TQV_PX20E::TQV_PX20E(const TGetControlled& ADeviceGetter) : TQV_PX20E_Gen(ADeviceGetter) {
    Describe(PX20EType);
}

void TQV_PX20E::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX20E>(ADevice, OSCDeviceGetter(PX20EType));
}

TQV_PX20E_Plus::TQV_PX20E_Plus(const TGetControlled& ADeviceGetter) : TQV_PX20E_Gen(ADeviceGetter) {
    Describe(PX20EPlusType);
}

void TQV_PX20E_Plus::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX20E_Plus>(ADevice, OSCDeviceGetter(PX20EPlusType));
}

void RegisterPX20E() {
    devices::RegisterDeviceType(ModelInfo(PX20EType), TQV_PX20E::CreateDevice);
    devices::RegisterDeviceType(ModelInfo(PX20EPlusType), TQV_PX20E_Plus::CreateDevice);
}

} // namespace lightdevices
