// The base of the media interfaces: one device's presence on one medium, with that medium's OSC
// transport, the device's address there and what the medium has learnt about the device.
#pragma once

#include <memory>
#include <string>

#include "devices/Intf.QV.h"

namespace devices {

using foundation::HRESULT;

class TQVIntf : public foundation::TIaAObject, public virtual IQV_Media_Intf {
public:
    explicit TQVIntf(IDevice* ADevOwner) : FDevOwner(ADevOwner) {}

    // Besides its own interfaces, a query for IOSCServer is answered with the transport.
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IQV_Media_Intf
    IDevice* GetDeviceOwner() override { return FDevOwner; }
    std::string GetHardwareAddress() override { return FHardwareAddress; }
    void SetHardwareAddress(const std::string& Value) override;
    bool GetReceivedStrings() override { return FReceivedStrings; }
    void SetReceivedStrings(bool Value) override { FReceivedStrings = Value; }
    TMediaUserData* GetUserData() override { return FUserData.get(); }
    void SetUserData(std::unique_ptr<TMediaUserData> Value) override { FUserData = std::move(Value); }
    IPtr<IQV_Media> Media() override { return {}; }
    bool CanReachDevice() override { return false; }
    bool IsActive() override { return FReceivedStrings; }
    IPtr<osc::IOSCServer> GetOSCServer() override { return FOSCServer; }
    void InitFromNetwork(const TStringsData& AStringsData) override { ApplyStrings(AStringsData); }
    void ActiveSearchForDevice(bool) override {}

protected:
    virtual void HardwareAddressChanged() {}
    virtual void ApplyStrings(const TStringsData&) {}
    // Tells the owner's bus (msgDevMediaChanged, a pointer to this interface's reference), so
    // that the device checks again whether it can be connected.
    void MediaChanged();

    IPtr<osc::IOSCServer> FOSCServer;
    std::unique_ptr<TMediaUserData> FUserData;
    IDevice* FDevOwner;
    std::string FHardwareAddress;
    bool FReceivedStrings = false;
};

// A type code announced by a device ("devtype"): only a decimal number from 0 to 255 is one.
bool ParseDevType(const std::string& AText, TQVDeviceType& ACode);
// Creates a device of the announced type, or none when the text is no type code or no model
// has it.
IPtr<IDevice> CreateAnnouncedDevice(const std::string& ADevType);

// Sets CreateMedias, CreateEthernetIntf, CreateUSBIntf and FindDeviceForSerial (to supply none).
void InstallMedia();

} // namespace devices
