/*
 * Implements the common base of a device's media interfaces, turns an announced type code into a
 * new device, and fills the entry points that create the Ethernet and USB media and their
 * per-device interfaces. InstallMedia must run before CreateMedias, CreateEthernetIntf or
 * CreateUSBIntf are called, because it is what sets them.
 */
#include "devices/QV.Media.h"

#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Media.USB.h"
#include "devices/QV.Server.h"

namespace devices {

using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;

foundation::TEntryPoint<void()> CreateMedias{"CreateMedias"};
foundation::TEntryPoint<IPtr<IQV_Media_Intf>(IDevice* ADevOwner)> CreateEthernetIntf{"CreateEthernetIntf"};
foundation::TEntryPoint<IPtr<IQV_Media_Intf>(IDevice* ADevOwner)> CreateUSBIntf{"CreateUSBIntf"};
foundation::TEntryFunction<void(const std::string& ASerialNumber, IPtr<IDevice>& ADevice)>
    FindDeviceForSerial{"FindDeviceForSerial"};

HRESULT TQVIntf::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IQV_Media_Intf>(this, IID, Obj)) return S_OK;
    // An IOSCServer query is answered by the transport only while one exists; otherwise it falls
    // through to the base query.
    if (IID == osc::IOSCServer::IID && FOSCServer) return FOSCServer->QueryInterface(IID, Obj);
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TQVIntf::SetHardwareAddress(const std::string& Value) {
    // Setting the same address again does nothing, so HardwareAddressChanged runs only on a real
    // change.
    if (Value == FHardwareAddress) return;
    FHardwareAddress = Value;
    HardwareAddressChanged();
}

void TQVIntf::MediaChanged() {
    if (!FDevOwner) return;
    auto bus = FDevOwner->MsgServer();
    if (!bus) return;
    IQV_Media_Intf* me = this;
    // The message carries a pointer to the local reference, so receivers must read it during the
    // call.
    bus->NotifyMsg(Identity(), foundation::msgDevMediaChanged, {&me});
}

bool ParseDevType(const std::string& AText, TQVDeviceType& ACode) {
    // At most three digits: "255" gives 255, "256" fails the range check and "1a" fails on the
    // letter; ACode is left as it was on failure.
    if (AText.empty() || AText.size() > 3) return false;
    unsigned v = 0;
    for (char c : AText) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 255) return false;
    ACode = TQVDeviceType(v);
    return true;
}

IPtr<IDevice> CreateAnnouncedDevice(const std::string& ADevType) {
    IPtr<IDevice> device;
    TQVDeviceType code = 0;
    // The device stays empty when parsing fails or CreateDeviceOfType is unset.
    if (ParseDevType(ADevType, code) && CreateDeviceOfType) CreateDeviceOfType(code, device);
    return device;
}

namespace {

template <class T> IPtr<IQV_Media_Intf> NewIntf(IDevice* ADevOwner) {
    IPtr<IQV_Media_Intf> intf(Make<T>(ADevOwner));
    // With an owner, the new interface is already added to it; without one it is only returned.
    if (ADevOwner) ADevOwner->AddHwIntf(intf.get());
    return intf;
}

} // namespace

void InstallMedia() {
    CreateMedias = [] {
        Make<TQVMediaEthernet>();
        Make<TQVMediaUSB>();
    };
    CreateEthernetIntf = NewIntf<TQVIntf_Ethernet>;
    CreateUSBIntf = NewIntf<TQVIntf_USB>;
    FindDeviceForSerial = [](const std::string&, IPtr<IDevice>&) {};
}

} // namespace devices
