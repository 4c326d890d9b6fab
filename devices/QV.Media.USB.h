// Devices on USB: FTDI serial bridges asked "/osc/info" when they arrive, whose answer names the
// device's type and address; spoken to over OSC on the serial link.
#pragma once

#include <vector>

#include "devices/QV.Media.h"
#include "usb/System.USB.h"

namespace devices {

// The USB bridges the medium listens for.
inline constexpr uint16_t QVUSBVendorID = 1027, QVUSBProductID = 24577;
inline constexpr uint32_t QVUSBBaudRate = 625000;

class TQVIntf_USB : public TQVIntf, public virtual IQV_Media_Intf_USB {
public:
    explicit TQVIntf_USB(IDevice* ADevOwner);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    IPtr<IQV_Media> Media() override;
    bool CanReachDevice() override { return true; }
    // A bridge with the interface's serial number is plugged in.
    bool IsActive() override;

protected:
    void HardwareAddressChanged() override;
};

class TQVMediaUSB : public foundation::TIaAObject, public virtual IQV_Media, public virtual IUSBListener {
public:
    TQVMediaUSB();
    ~TQVMediaUSB() override;

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    std::string GetName() override { return "USB"; }
    void SendDiscover() override {} // USB devices announce themselves by arriving
    TGUID MediaIntf() override { return IQV_Media_Intf_USB::IID; }
    std::string HardwareAddressTypeName() override { return "Serial Number"; }

    void DoUSBChanged(TUSBAction AAction, const TUSBDeviceInfo& AInfo) override;

    static TQVMediaUSB* Current();

protected:
    // Registers the medium with the server (and its listener) once it can be counted.
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

private:
    struct TReplyReader;
    void ReadReply(TUSBDevice* ASender, const TBytes& AData, int32_t& ADataRead);
    void Arrived(TUSBDevice* ADevice);
    void Removed(const std::string& ASerialNumber);
    void DropReaders();

    bool FListening = false;
    std::vector<TUSBDeviceRef> FReaders; // the bridges our reply reader was set on
};

} // namespace devices
