// The base of the discovered PX-series models: one composite object around an OSC device (on a bus
// of its own), with an instance, a form holder, a block and the device's Ethernet interface, whose
// DMX roles join the output registry once the model is complete. The models and their type codes.
#pragma once

#include <string>

#include "devices/Intf.QV.h"
#include "dmx/Intf.DMX.h"
#include "instances/Rig.Intf.h"
#include "osc/Intf.OSC.h"

namespace lightdevices {

using devices::IDevice;
using devices::TDevInfo;
using devices::TQVDeviceType;
using foundation::HRESULT;
using foundation::IInterface;
using foundation::IPtr;
using foundation::TGetControlled;
using foundation::TGUID;

// A root's answer with one of its parts, held by the interface asked for.
template <class I> HRESULT Answer(I* APart, void** Obj) {
    *Obj = nullptr;
    if (!APart) return foundation::E_NOINTERFACE;
    APart->AddRef();
    *Obj = APart;
    return foundation::S_OK;
}

// The model's row of the type table.
struct TModelType {
    TQVDeviceType Code;
    const char* Name;
    const char* VAppCurrent;
    const char* InstanceDescription;
};

inline constexpr const char* LightDevicesGroup = "Light Devices;PX Serie";
inline constexpr TModelType PX20EType{5, "PX-20E", "4.1.2", "ArtNET Node."};
inline constexpr TModelType PX20EPlusType{29, "PX-20E Plus", "4.1.2", "ArtNET Node."};
inline constexpr TModelType PX20RType{6, "PX-20R", "4.1.8", "ArtNET Node."};
inline constexpr TModelType PX20RPlusType{27, "PX-20R Plus", "4.1.8", "ArtNET Node."};
inline constexpr TModelType PX30Type{7, "PX-30", "1.0.3", "6 channels DMX and ArtNET Node"};
inline constexpr TModelType PX40Type{18, "PX-40", "4.1.8", "ArtNET Node and OSC server with scenes memory."};
inline constexpr TModelType PX40PlusType{28, "PX-40 Plus", "4.1.8",
                                         "ArtNET Node and OSC server with scenes memory."};

// The registration record of a model: group, firmware, code and name; no footprints.
TDevInfo ModelInfo(const TModelType& AType);
// The record a model's device is built with: the registered one, or the table's when the code is
// not registered.
TDevInfo RegisteredInfo(const TModelType& AType);
// The getter every model but the PX-30 is built with: a default receiver, a new bus and an OSC
// device controlled by the model.
TGetControlled OSCDeviceGetter(const TModelType& AType);

// The window class every model's form holder is given; window code sets it at start-up (without
// it the holder makes no windows).
extern instances::TFormClass FormPX40;

class TQV_DMXRx : public foundation::TIaAObject,
                  public virtual dmx::IDMXNamedInterfaceDelegate,
                  public virtual dmx::IDMXNamedInterface {
public:
    // Raises when the getter gives no OSC device.
    explicit TQV_DMXRx(const TGetControlled& ADeviceGetter);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IDMXNamedInterfaceDelegate and IDMXNamedInterface: the device's name and serial number.
    std::string GetName() override;
    void SetName(const std::string& Value) override;
    std::string GetHardwareID() override;

    IDevice* Device() const { return FDevice; }
    instances::IInstance* Instance() const { return FInstance; }

protected:
    // Parts of this object: held without a count, which would count the model itself.
    IDevice* FDevice = nullptr;
    instances::IInstForm* FForm = nullptr;
    instances::IInstance* FInstance = nullptr;
    instances::IInstBlock* FBlock = nullptr;

    // Sets the instance's type name and description (the leaves' last step).
    void Describe(const TModelType& AType);
};

// Listed by the output registry under its name; cannot be the active output.
class TQV_DMXTx : public TQV_DMXRx {
public:
    explicit TQV_DMXTx(const TGetControlled& ADeviceGetter);

protected:
    dmx::IDMXNamedInterface* FDMXNamedInterface = nullptr;
};

// A DMX interface with an Art-Net delegate, sending to whichever of the device's addresses lies in
// an Art-Net network.
class TQV_ArtNetRx : public TQV_DMXRx {
public:
    explicit TQV_ArtNetRx(const TGetControlled& ADeviceGetter);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

protected:
    void BeforeDestruction() override;

    dmx::IDMXInterface* FDMXInterface = nullptr;
    dmx::IDMXArtNetInterfaceDelegate* FDMXInterfaceDelegate = nullptr;

private:
    // msgDevMediaChanged: element 0 points at the changed IQV_Media_Intf*.
    void MediaChanged(const foundation::TMsgParams& AParams);
    IPtr<foundation::IMsgServer> FBus; // the bus we registered on, to leave it
};

// Gives access to the device's OSC method receiver.
class TQV_OSCRx : public TQV_DMXRx {
public:
    explicit TQV_OSCRx(const TGetControlled& ADeviceGetter);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

protected:
    IPtr<osc::IOSCMethodReceiverDefault> FMethodReceiver; // not a part: counted
};

// Builds a model of class T with AGetter and delivers its device; none when the model cannot be
// built (it is then gone again).
template <class T> void BuildModel(IPtr<IDevice>& ADevice, const TGetControlled& AGetter) {
    ADevice.reset();
    T* model = nullptr;
    try {
        model = foundation::Make<T>(AGetter);
    } catch (...) {
        return;
    }
    ADevice = IPtr<IDevice>(model->Device());
}

// Registers the seven models (the PX-40 pair last, 18 before 28). Needs InstallDevices() and the
// entry points the models use.
void InstallLightDevices();

} // namespace lightdevices
