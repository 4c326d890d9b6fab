// A device model for tests and demos, shaped like the light-device models without their DMX side:
// the model object is a root whose part is an OSC device on a bus of its own, reached on Ethernet
// (and on USB when asked). The model lives exactly as long as its device is referenced.
#pragma once

#include <string>

#include "devices/QV.OSCDevice.h"
#include "foundation/Intf.Messages.h"

namespace testsupport {

inline devices::TDevInfo TestModelInfo(devices::TQVDeviceType ACode) {
    devices::TDevInfo info;
    info.DevType = ACode;
    info.Name = "Test-" + std::to_string(ACode);
    info.DevGroup = "Light Devices;Test";
    info.VAppCurrent = "4.1.8"; // what pxsim announces
    return info;
}

class TTestDeviceModel : public foundation::TIaAObject {
public:
    static inline int Alive = 0; // models not yet destroyed

    TTestDeviceModel(const devices::TDevInfo& AInfo, bool AWithUSB) {
        ++Alive;
        foundation::IPtr<devices::IDevice> device;
        devices::CreateOSCDevice(
            Identity(), AInfo, foundation::NewMsgServer(), device, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        // A part: held without a count, which would be a count of the model itself.
        FDevice = device.get();
        devices::CreateEthernetIntf(FDevice);
        if (AWithUSB) devices::CreateUSBIntf(FDevice);
    }
    ~TTestDeviceModel() override { --Alive; }

    devices::IDevice* Device() const { return FDevice; }

private:
    devices::IDevice* FDevice = nullptr;
};

// Registers the model under ACode with the device-type registry.
inline void RegisterTestModel(devices::TQVDeviceType ACode, bool AWithUSB = false) {
    const devices::TDevInfo info = TestModelInfo(ACode);
    devices::RegisterDeviceType(info, [info, AWithUSB](foundation::IPtr<devices::IDevice>& ADevice) {
        ADevice =
            foundation::IPtr<devices::IDevice>(foundation::Make<TTestDeviceModel>(info, AWithUSB)->Device());
    });
}

} // namespace testsupport
