// The older PX-series controllers (PX-20E, PX-20R, PX-30, PX-40) as legacy devices, and the helper
// that resumes their update once a controller whose transfer broke off has been rebooted by hand.
#pragma once

#include <string>

#include "devicelink/QVEthernetDevice.h"
#include "platform/Loop.h"

namespace devicelink {

inline constexpr const char* RebootManuallyText = "The device must be manually rebooted. Please turn it off "
                                                  "and plug it again. Then restart the Update process.";

class TQVDevice_PXBase : public TQVEthernetDevice {
public:
    // A present controller counts as connected, so discovery never drops it; during its update the
    // link's own state.
    bool IsConnected() override { return FUpdating ? TQVEthernetDevice::IsConnected() : true; }

protected:
    using TQVEthernetDevice::TQVEthernetDevice;
    // A transfer that broke off leaves the controller to be rebooted by hand; the helper then
    // resumes the update once it is listed again.
    bool DoUpdate() override;
    bool FUpdating = false;
};

class TQVDevice_PX20E : public TQVDevice_PXBase {
public:
    static constexpr uint16_t Tipo = 5;
    explicit TQVDevice_PX20E(std::string APhysicalAddr) : TQVDevice_PXBase(std::move(APhysicalAddr)) {}
    static constexpr const char* DevName = "PX-20E";
    std::string getDevName() override { return DevName; }
    uint16_t getTipo() override { return Tipo; }

protected:
    uint32_t getLatestVersion() override { return 4; }
};

class TQVDevice_PX20R : public TQVDevice_PXBase {
public:
    static constexpr uint16_t Tipo = 6;
    explicit TQVDevice_PX20R(std::string APhysicalAddr) : TQVDevice_PXBase(std::move(APhysicalAddr)) {}
    static constexpr const char* DevName = "PX-20R";
    std::string getDevName() override { return DevName; }
    uint16_t getTipo() override { return Tipo; }

protected:
    uint32_t getLatestVersion() override { return 4; }
};

class TQVDevice_PX30 : public TQVDevice_PXBase {
public:
    static constexpr uint16_t Tipo = 7;
    explicit TQVDevice_PX30(std::string APhysicalAddr) : TQVDevice_PXBase(std::move(APhysicalAddr)) {}
    static constexpr const char* DevName = "PX-30";
    std::string getDevName() override { return DevName; }
    uint16_t getTipo() override { return Tipo; }

protected:
    uint32_t getLatestVersion() override { return 1; }
};

class TQVDevice_PX40 : public TQVDevice_PXBase {
public:
    static constexpr uint16_t Tipo = 18;
    explicit TQVDevice_PX40(std::string APhysicalAddr) : TQVDevice_PXBase(std::move(APhysicalAddr)) {}
    static constexpr const char* DevName = "PX-40";
    std::string getDevName() override { return DevName; }
    uint16_t getTipo() override { return Tipo; }

protected:
    uint32_t getLatestVersion() override { return 4; }
};

// After a PX transfer broke off: 10 ms later the device object is discarded and the user is asked
// to reboot the controller; from then on the device server is asked every 10 ms for a device with
// its physical address, and the first one listed is updated. It gives up after LimitMs.
class TQVDEvice_PX_Old_Update_Helper {
public:
    static constexpr int IntervalMs = 10;
    static constexpr int LimitMs = 10 * 60 * 1000;

    TQVDEvice_PX_Old_Update_Helper(TQVDevice* ADevice, std::string APhyAddr);
    TQVDEvice_PX_Old_Update_Helper(const TQVDEvice_PX_Old_Update_Helper&) = delete;
    TQVDEvice_PX_Old_Update_Helper& operator=(const TQVDEvice_PX_Old_Update_Helper&) = delete;

    const std::string& PhyAddr() const { return FPhyAddr; }
    // Finished, and not inside its own tick: it may go.
    bool Done() const { return FDone && FInTick == 0; }

private:
    void Tick();

    IPtr<TQVDevice> FDevice; // until it is discarded
    std::string FPhyAddr;
    platform::TTimer FTimer{IntervalMs};
    int64_t FStarted = 0;
    bool FDiscarded = false;
    bool FDone = false;
    int FInTick = 0;
};

} // namespace devicelink
