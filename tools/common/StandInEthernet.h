// Until the device server's Ethernet medium exists, this stands in for it in the tools and the
// end-to-end tests: one device at a known address, reached over a UDP transport, found and seen
// again by asking it "/osc/info" where the medium would listen to its announcements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/Intf.QV.h"
#include "platform/Loop.h"

namespace tools {

using devices::IDevice;
using devices::TStringsData;
using foundation::HRESULT;
using foundation::IPtr;
using foundation::TGUID;

// The "/osc/info" answer's one string, "k=v;...;": the parts before each ";" split at their first
// "=". Nothing when the text is not in that form (no closing ";", a part without "=" or without
// a key).
std::optional<TStringsData> ParseInfoStrings(const std::string& AText);

// The medium: named "Ethernet", as the update looks for it.
class TStandInEthernet : public foundation::TIaAObject, public virtual devices::IQV_Media {
public:
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    std::string GetName() override { return "Ethernet"; }
    void SendDiscover() override {}
    TGUID MediaIntf() override;
    std::string HardwareAddressTypeName() override { return "MAC Address"; }
};

// One device's interface on the stand-in medium: always active and reachable; the device's
// strings come from its answers to "/osc/info", asked at start, then every InfoIntervalMs while
// the device reboots or has not answered yet.
class TStandInEthernetIntf : public foundation::TIaAObject, public virtual devices::IQV_Media_Intf {
public:
    static constexpr int InfoIntervalMs = 200;

    TStandInEthernetIntf(IDevice* AOwner, IPtr<osc::IOSCServer> AServer);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    IDevice* GetDeviceOwner() override { return FOwner; }
    std::string GetHardwareAddress() override { return FHardwareAddress; }
    void SetHardwareAddress(const std::string& Value) override { FHardwareAddress = Value; }
    bool GetReceivedStrings() override { return FReceivedStrings; }
    void SetReceivedStrings(bool Value) override { FReceivedStrings = Value; }
    devices::TMediaUserData* GetUserData() override { return FUserData.get(); }
    void SetUserData(std::unique_ptr<devices::TMediaUserData> Value) override {
        FUserData = std::move(Value);
    }
    IPtr<devices::IQV_Media> Media() override { return FMedia; }
    bool CanReachDevice() override { return true; }
    bool IsActive() override { return true; }
    IPtr<osc::IOSCServer> GetOSCServer() override { return FServer; }
    void InitFromNetwork(const TStringsData&) override {}
    void ActiveSearchForDevice(bool) override {}

    // Sends "/osc/info" once.
    void AskInfo();
    // Takes strings as if the device had answered with them.
    void ApplyStrings(const TStringsData& AStrings);
    // How many answers to "/osc/info" were taken.
    int Answers() const { return FAnswers; }

protected:
    void BeforeDestruction() override;

private:
    void InfoReceived(osc::IOSCMethod* AMethod);

    IDevice* FOwner;
    IPtr<devices::IQV_Media> FMedia;
    IPtr<osc::IOSCServer> FServer;
    IPtr<osc::IOSCMethodReceiverDefault> FReceiver;
    platform::TTimer FInfoTimer{InfoIntervalMs};
    std::string FHardwareAddress;
    bool FReceivedStrings = false;
    std::unique_ptr<devices::TMediaUserData> FUserData;
    int FAnswers = 0;
};

// Adds a stand-in interface over AServer to the device (which holds the only count) and, when
// AAskInfo, asks the device for its strings at once.
TStandInEthernetIntf* AttachStandInEthernet(IDevice* ADevice, IPtr<osc::IOSCServer> AServer, bool AAskInfo);
// The same over a new UDP transport from local port ALocalPort to AAddress:APort. Raises when
// the port cannot be opened.
TStandInEthernetIntf* AttachStandInEthernet(IDevice* ADevice, const std::string& AAddress, uint16_t APort,
                                            uint16_t ALocalPort, bool AAskInfo);

} // namespace tools
