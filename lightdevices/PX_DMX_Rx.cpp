/*
 * Holds the shared base of the PX-series models and the routine that installs them all. The base
 * constructor runs a getter that must yield an OSC device and keeps that device as an uncounted
 * part. It then makes an instance on the device's message server, a form holder and a block, and
 * asks for the device's Ethernet interface. TQV_DMXTx adds a named DMX interface. TQV_ArtNetRx
 * adds an Art-Net DMX interface and follows msgDevMediaChanged to pick its destination address.
 * TQV_OSCRx exposes the device's method receiver. Each layer's QueryOwnInterface answers its own
 * IIDs and falls back to its base.
 */
#include "lightdevices/PX_DMX_Rx.h"

#include "devicelink/IPInfo.h"
#include "devices/QV.OSCDevice.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "foundation/IPv4.h"
#include "lightdevices/PX20E.h"
#include "lightdevices/PX20R.h"
#include "lightdevices/PX30.h"
#include "lightdevices/PX40.h"
#include "osc/OSC.Method.h"

namespace lightdevices {

using foundation::OfferInterface;
using foundation::QueryPartInterface;
using foundation::S_OK;
using foundation::Supports;

instances::TFormClass FormPX40{"TFormPX40", {}};

TDevInfo ModelInfo(const TModelType& AType) {
    TDevInfo info;
    info.DevGroup = LightDevicesGroup;
    info.VAppCurrent = AType.VAppCurrent;
    info.DevType = AType.Code;
    info.Name = AType.Name;
    return info;
}

TDevInfo RegisteredInfo(const TModelType& AType) {
    TDevInfo info;
    // GetDeviceTypeInfo is an entry point that may be unset. The table's record is used both when
    // it is unset and when it reports the code as unknown.
    if (devices::GetDeviceTypeInfo && devices::GetDeviceTypeInfo(AType.Code, info)) return info;
    return ModelInfo(AType);
}

TGetControlled OSCDeviceGetter(const TModelType& AType) {
    return [AType](IInterface* AController, IPtr<IInterface>& AControlled) {
        // A new receiver and a new message server on each call, so every model's device gets a bus
        // of its own. AType is captured by value, so the getter does not depend on the caller's
        // reference.
        auto receiver = osc::CreateOSCMethodReceiverDefault();
        IPtr<IDevice> device;
        devices::CreateOSCDevice(
            AController, RegisteredInfo(AType), foundation::NewMsgServer(), device,
            [] { return osc::CreateOSCMethod(); }, receiver);
        AControlled = device;
    };
}

// ---- TQV_DMXRx

TQV_DMXRx::TQV_DMXRx(const TGetControlled& ADeviceGetter) {
    {
        IPtr<IInterface> controlled;
        // An unset getter leaves controlled empty, which the check below rejects.
        if (ADeviceGetter) ADeviceGetter(Identity(), controlled);
        // Only an OSC device is one: anything else (or nothing) would be a bus and a transport
        // that are not there at the first use.
        void* out = nullptr;
        if (!controlled || QueryPartInterface(controlled.get(), devices::IOSCDevice::IID, &out) != S_OK ||
            !out)
            throw foundation::Exception("The device model got no OSC device.");
        auto* device = static_cast<devices::IOSCDevice*>(out);
        FDevice = device;
        device->Release(); // a part: not counted
    }
    // TQV_ArtNetRx later takes from this instance the bus it registers its handler on.
    FInstance = instances::CreateInstance(Identity(), FDevice->MsgServer()).get();
    FForm = instances::CreateInstForm(Identity(), FormPX40).get();
    FBlock = instances::CreateInstBlock(Identity()).get();
    // Made before the block, the form holder goes first all the same: its windows are closed
    // while the block, the instance and the device they show are still there.
    MovePartLast(dynamic_cast<foundation::IIaAObject*>(FForm));
    // When this entry point is unset, no Ethernet interface is made. The PX-40 models look for
    // their transport among the hardware interfaces, so they then fail to build.
    if (devices::CreateEthernetIntf) devices::CreateEthernetIntf(FDevice);
}

HRESULT TQV_DMXRx::QueryOwnInterface(const TGUID& IID, void** Obj) {
    // The model itself answers for the named DMX roles; its parts answer for the device, instance,
    // form and block.
    if (OfferInterface<dmx::IDMXNamedInterfaceDelegate>(this, IID, Obj) ||
        OfferInterface<dmx::IDMXNamedInterface>(this, IID, Obj))
        return S_OK;
    if (IID == IDevice::IID) return Answer(FDevice, Obj);
    if (IID == instances::IInstance::IID) return Answer(FInstance, Obj);
    if (IID == instances::IInstForm::IID) return Answer(FForm, Obj);
    if (IID == instances::IInstBlock::IID) return Answer(FBlock, Obj);
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

std::string TQV_DMXRx::GetName() {
    return FDevice ? FDevice->GetName() : std::string();
}

void TQV_DMXRx::SetName(const std::string& Value) {
    if (FDevice) FDevice->SetName(Value);
}

std::string TQV_DMXRx::GetHardwareID() {
    return FDevice ? FDevice->GetSerialNumber() : std::string();
}

void TQV_DMXRx::Describe(const TModelType& AType) {
    FInstance->SetInstanceTypeName(AType.Name);
    FInstance->SetInstanceDescription(AType.InstanceDescription);
}

// ---- TQV_DMXTx

TQV_DMXTx::TQV_DMXTx(const TGetControlled& ADeviceGetter) : TQV_DMXRx(ADeviceGetter) {
    // Made once the base is complete, with this object as its delegate for the name and hardware
    // ID.
    FDMXNamedInterface = dmx::NewDMXNamedInterface(this).get();
}

// ---- TQV_ArtNetRx

TQV_ArtNetRx::TQV_ArtNetRx(const TGetControlled& ADeviceGetter) : TQV_DMXRx(ADeviceGetter) {
    FDMXInterfaceDelegate = dmx::NewDMXArtNetDelegate(Identity()).get();
    FDMXInterface = dmx::NewDMXInterface(FDMXInterfaceDelegate).get();
    // Kept counted, so BeforeDestruction can still leave the bus that the handler below was
    // registered on.
    FBus = FInstance->MsgServer();
    if (FBus)
        FBus->RegisterMsgHandler(
            foundation::msgDevMediaChanged,
            [this](foundation::IMsgServer*, const TGUID&, void*, const foundation::TMsgParams& AParams) {
                MediaChanged(AParams);
            },
            Identity(), nullptr);
}

HRESULT TQV_ArtNetRx::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (IID == dmx::IDMXInterface::IID) return Answer(FDMXInterface, Obj);
    if (IID == dmx::IDMXInterfaceDelegate::IID)
        return Answer(static_cast<dmx::IDMXInterfaceDelegate*>(FDMXInterfaceDelegate), Obj);
    if (IID == dmx::IDMXArtNetInterfaceDelegate::IID) return Answer(FDMXInterfaceDelegate, Obj);
    return TQV_DMXRx::QueryOwnInterface(IID, Obj);
}

// Runs before the parts go (a handler of ours must not outlive them).
void TQV_ArtNetRx::BeforeDestruction() {
    if (FBus) FBus->UnregisterMsgOwner(Identity());
    FBus.reset();
    TQV_DMXRx::BeforeDestruction();
}

void TQV_ArtNetRx::MediaChanged(const foundation::TMsgParams& AParams) {
    // A handler on the bus: what the device announced wrongly must not reach the medium that
    // published it (it would drop the rest of the device's strings).
    try {
        // Skips messages with no parameters or a null first one, and any that arrive while the
        // delegate is missing.
        if (AParams.empty() || !AParams[0] || !FDMXInterfaceDelegate) return;
        auto ether =
            Supports<devices::IQV_Media_Intf_Ethernet>(*static_cast<devices::IQV_Media_Intf**>(AParams[0]));
        if (!ether) return;
        for (int32_t i = 0, n = ether->GetIPPairCount(); i < n; ++i) {
            const std::string ip = ether->getIPPair(i).IP;
            if (!foundation::ParseIPv4(ip)) continue; // not an address: the next pair may be one
            if (devicelink::TIPInfo::IPBelongsToSubnet(ip, "2.0.0.0", "255.0.0.0") ||
                devicelink::TIPInfo::IPBelongsToSubnet(ip, "10.0.0.0", "255.0.0.0")) {
                FDMXInterfaceDelegate->setDestIP(ip);
                return;
            }
        }
    } catch (...) {
    }
}

// ---- TQV_OSCRx

TQV_OSCRx::TQV_OSCRx(const TGetControlled& ADeviceGetter) : TQV_DMXRx(ADeviceGetter) {
    void* out = nullptr;
    // A device without a default receiver leaves FMethodReceiver empty, and QueryOwnInterface then
    // passes the receiver IIDs on to the base.
    if (QueryPartInterface(FDevice, osc::IOSCMethodReceiverDefault::IID, &out) == S_OK)
        FMethodReceiver =
            IPtr<osc::IOSCMethodReceiverDefault>::Adopt(static_cast<osc::IOSCMethodReceiverDefault*>(out));
}

HRESULT TQV_OSCRx::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (FMethodReceiver &&
        (IID == osc::IOSCMethodReceiverDefault::IID || IID == osc::IOSCMethodReceiver::IID))
        return FMethodReceiver->QueryInterface(IID, Obj);
    // Goes through the part query instead of Answer because FDevice is held as an IDevice, not as
    // an IOSCDevice.
    if (IID == devices::IOSCDevice::IID) return QueryPartInterface(FDevice, IID, Obj);
    return TQV_DMXRx::QueryOwnInterface(IID, Obj);
}

// ---- registration

void InstallLightDevices() {
    RegisterPX20E();
    RegisterPX20R();
    RegisterPX30();
    RegisterServices();
}

} // namespace lightdevices
