/*
 * Builds and registers the PX-40 and PX-40 Plus, OSC receivers whose DMX roles are served by a
 * storage interface over an OSC storage delegate. The constructor takes the device's first
 * hardware interface that supports IOSCServer and gives it to the delegate with 100 scenes and 100
 * shows. It then wraps the delegate in the storage interface. QueryOwnInterface hands both out
 * under their plain and storage IIDs. Registration adds the port footprint and every storage
 * footprint to each type's record.
 */
#include "lightdevices/PX40.h"

#include "dmx/DMX.Delegate.OSC.h"
#include "osc/OSC.Server.h"

namespace lightdevices {

using foundation::S_OK;
using foundation::Supports;

namespace {
constexpr int32_t PX40Scenes = 100, PX40Shows = 100;
} // namespace

TQV_PX40_Gen::TQV_PX40_Gen(const TGetControlled& ADeviceGetter) : TQV_OSCRx(ADeviceGetter) {
    // The first media interface that stands for a transport: the Ethernet one built above.
    osc::IOSCServer* transport = nullptr;
    // The !transport test ends the loop at the first match. With no hardware interfaces the loop
    // does not run and the throw below fires, which BuildModel catches, so no device is delivered.
    for (int32_t i = 0, n = FDevice->GetHW_IntfCount(); i < n && !transport; ++i)
        if (auto server = Supports<osc::IOSCServer>(FDevice->getHwIntf(i))) transport = server.get();
    // Not counted: the media interface holds it for as long as the device lives.
    if (!transport) throw foundation::Exception("The device has no OSC transport.");
    FDMXStorageInterfaceDelegate =
        dmx::NewDMXStorageDelegateOSC(Identity(), transport, PX40Scenes, PX40Shows).get();
    FDMXInterface = dmx::NewDMXStorageInterface(FDMXStorageInterfaceDelegate).get();
    // Only the description is set here, since both types share one text; each leaf sets its own
    // type name.
    FInstance->SetInstanceDescription(PX40Type.InstanceDescription);
}

HRESULT TQV_PX40_Gen::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (IID == dmx::IDMXInterface::IID) return Answer(static_cast<dmx::IDMXInterface*>(FDMXInterface), Obj);
    if (IID == dmx::IDMXStorageInterface::IID) return Answer(FDMXInterface, Obj);
    if (IID == dmx::IDMXInterfaceDelegate::IID)
        return Answer(static_cast<dmx::IDMXInterfaceDelegate*>(FDMXStorageInterfaceDelegate), Obj);
    if (IID == dmx::IDMXStorageInterfaceDelegate::IID) return Answer(FDMXStorageInterfaceDelegate, Obj);
    return TQV_OSCRx::QueryOwnInterface(IID, Obj);
}

// Nothing reaches the delegate while the model is torn down.
void TQV_PX40_Gen::BeforeDestruction() {
    if (FDMXInterface) FDMXInterface->SetDelegateUpdating(true);
    TQV_OSCRx::BeforeDestruction();
}

TQV_PX40::TQV_PX40(const TGetControlled& ADeviceGetter) : TQV_PX40_Gen(ADeviceGetter) {
    FInstance->SetInstanceTypeName(PX40Type.Name);
}

void TQV_PX40::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX40>(ADevice, OSCDeviceGetter(PX40Type));
}

TQV_PX40_Plus::TQV_PX40_Plus(const TGetControlled& ADeviceGetter) : TQV_PX40_Gen(ADeviceGetter) {
    FInstance->SetInstanceTypeName(PX40PlusType.Name);
}

void TQV_PX40_Plus::CreateDevice(IPtr<IDevice>& ADevice) {
    BuildModel<TQV_PX40_Plus>(ADevice, OSCDeviceGetter(PX40PlusType));
}

TDevInfo PX40Info(const TModelType& AType) {
    TDevInfo info = ModelInfo(AType);
    info.OSCMethods.push_back(&osc::FPortFootprint);
    for (const auto* fp : dmx::StorageFootprints())
        info.OSCMethods.push_back(fp);
    // The count is taken from the vector, so it matches however many footprints
    // StorageFootprints() returned.
    info.OSCMethodsCount = int32_t(info.OSCMethods.size());
    return info;
}

void RegisterServices() {
    devices::RegisterDeviceType(PX40Info(PX40Type), TQV_PX40::CreateDevice);
    devices::RegisterDeviceType(PX40Info(PX40PlusType), TQV_PX40_Plus::CreateDevice);
}

} // namespace lightdevices
