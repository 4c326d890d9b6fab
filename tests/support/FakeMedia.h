// A medium and a media interface for device tests: the test sets what the interface reports
// (active, reachable, strings received) and reads what the device asked of it.
#pragma once

#include <string>
#include <vector>

#include "devices/Intf.QV.h"
#include "foundation/Intf.Messages.h"

namespace testsupport {

using devices::IDevice;
using devices::IQV_Media;
using devices::IQV_Media_Intf;
using devices::TStringsData;
using foundation::HRESULT;
using foundation::IPtr;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::TGUID;

// Reports the name it was given and a fixed address-type name; SendDiscover does nothing.
class TFakeMedia : public foundation::TIaAObject, public virtual IQV_Media {
public:
    explicit TFakeMedia(std::string AName) : FName(std::move(AName)) {}
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IQV_Media>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    std::string GetName() override { return FName; }
    void SendDiscover() override {}
    // The media reports the IID of IQV_Media_Intf as the interface type that belongs to it.
    TGUID MediaIntf() override { return IQV_Media_Intf::IID; }
    std::string HardwareAddressTypeName() override { return "Fake Address"; }

private:
    std::string FName;
};

// Only what a device asks of a transport: the transmit delay.
class TFakeOSCServer : public foundation::TIaAObject, public virtual osc::IOSCServer {
public:
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<osc::IOSCServer>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    // Apart from the transmit delay every member is inert: getters return empty handlers, sends
    // return false, and received bytes and dispatches are dropped.
    osc::TOSCSendBytes GetOSCOnSendBytes() override { return {}; }
    void SetOSCOnSendBytes(osc::TOSCSendBytes) override {}
    bool GetAllowTx() override { return true; }
    void AllowTx(bool) override {}
    // TxDelay starts at 0 and keeps whatever the device sets, so a test can read it back through
    // Server().
    uint32_t GetOSCTxDelay() override { return TxDelay; }
    void SetOSCTxDelay(uint32_t Value) override { TxDelay = Value; }
    osc::TOSCBeforeSend GetOnOSCBeforeSend() override { return {}; }
    void SetOnOSCBeforeSend(osc::TOSCBeforeSend) override {}
    std::string GetOSCServerName() override { return "fake"; }
    bool SendMethod(osc::IOSCMethod*) override { return false; }
    bool SendBundle(const std::vector<IPtr<osc::IOSCMethod>>&, uint64_t) override { return false; }
    void ReceiveBytes(const foundation::TBytes&) override {}
    void ReceiveBytes(const uint8_t*, size_t) override {}
    void Dispatch(osc::IOSCMethod*) override {}
    void AddReceiver(osc::IOSCMethodReceiver*) override {}
    void RemoveReceiver(osc::IOSCMethodReceiver*) override {}

    uint32_t TxDelay = 0;
};

class TFakeMediaIntf : public foundation::TIaAObject, public virtual IQV_Media_Intf {
public:
    // FServerObject is a plain pointer kept alongside FServer, which holds the counted reference,
    // so Server() stays valid as long as this interface does.
    TFakeMediaIntf(IDevice* AOwner, const std::string& AMediaName)
        : FOwner(AOwner), FMedia(foundation::Make<TFakeMedia>(AMediaName)),
          FServerObject(foundation::Make<TFakeOSCServer>()), FServer(FServerObject) {}

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IQV_Media_Intf>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    IDevice* GetDeviceOwner() override { return FOwner; }
    std::string GetHardwareAddress() override { return FAddress; }
    void SetHardwareAddress(const std::string& Value) override { FAddress = Value; }
    // Received, Active and Reachable are public fields that these getters read directly; all three
    // start true, and a test flips them before calling Changed.
    bool GetReceivedStrings() override { return Received; }
    void SetReceivedStrings(bool Value) override { Received = Value; }
    devices::TMediaUserData* GetUserData() override { return FUserData.get(); }
    void SetUserData(std::unique_ptr<devices::TMediaUserData> Value) override {
        FUserData = std::move(Value);
    }
    IPtr<IQV_Media> Media() override { return FMedia; }
    bool CanReachDevice() override { return Reachable; }
    bool IsActive() override { return Active; }
    IPtr<osc::IOSCServer> GetOSCServer() override { return FServer; }
    void InitFromNetwork(const TStringsData& AStringsData) override {
        // InitFromNetwork and ActiveSearchForDevice only append, in call order, for the test to
        // inspect afterwards.
        StringsReceived.push_back(AStringsData);
    }
    void ActiveSearchForDevice(bool ASearch) override { Searches.push_back(ASearch); }

    // What a real interface does when its reachability changes: tells the device's bus.
    void Changed() {
        // Needs an owner with a message server; the notice carries this object's identity as
        // sender and the address of the local pointer me, so the data is valid only during
        // NotifyMsg.
        auto bus = FOwner->MsgServer();
        IQV_Media_Intf* me = this;
        bus->NotifyMsg(Identity(), foundation::msgDevMediaChanged, {&me});
    }
    TFakeOSCServer* Server() const { return FServerObject; }

    bool Received = true;
    bool Active = true;
    bool Reachable = true;
    std::vector<TStringsData> StringsReceived;
    std::vector<bool> Searches;

private:
    IDevice* FOwner;
    std::string FAddress;
    IPtr<IQV_Media> FMedia;
    TFakeOSCServer* FServerObject;
    IPtr<osc::IOSCServer> FServer;
    std::unique_ptr<devices::TMediaUserData> FUserData;
};

// A new interface for the device on the named medium; the device keeps the only count.
inline TFakeMediaIntf* AddFakeIntf(IDevice* ADevice, const std::string& AMediaName = "Ethernet") {
    // The returned pointer is not counted, so it is valid only while the device keeps the
    // interface.
    auto* intf = foundation::Make<TFakeMediaIntf>(ADevice, AMediaName);
    ADevice->AddHwIntf(intf);
    return intf;
}

} // namespace testsupport
