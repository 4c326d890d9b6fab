// TOSCDevice, the controllers that speak OSC: connection by packet-number renegotiation, an
// acknowledged channel with one packet in flight, the local changes sent to the device, the
// device's answers taken in, restart and the firmware transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/QV.Device.h"
#include "platform/Loop.h"

namespace devices {

using osc::IOSCMethod;
using osc::IOSCMethodReceiverDefault;
using osc::IOSCServer;

// Creates a new, empty method.
using TOSCMethodConstructor = std::function<IPtr<IOSCMethod>()>;
using TOSCMethodArray = std::vector<IPtr<IOSCMethod>>;
// Called with the methods of a reliable packet once it has been delivered.
using TReliableMethodEvent = std::function<void(const TOSCMethodArray& AMethods)>;

struct IOSCDevice : virtual IDevice {
    static constexpr TGUID IID = "{57195DED-F830-4E07-A6F6-ED0CE1B67152}"_guid;
    // The transport to use now; empty when the device has no media interface with one.
    virtual IPtr<IOSCServer> GetOSCServer() = 0;
    virtual bool Renegotiate() = 0;
    virtual void SendMethods(const TOSCMethodArray& AMethods) = 0;
    virtual void SendReliableMethods(const TOSCMethodArray& AMethods, TReliableMethodEvent AOnSent) = 0;
    virtual bool IsSendingReliableData() = 0;
};

// The methods the device class sends or answers.
namespace oscfp {
extern const osc::TOSCMethodFootprint Flow;
extern const osc::TOSCMethodFootprint FPort;
extern const osc::TOSCMethodFootprint PassGet;
extern const osc::TOSCMethodFootprint PassSet;
extern const osc::TOSCMethodFootprint GetOptions;
extern const osc::TOSCMethodFootprint SetOptions;
extern const osc::TOSCMethodFootprint SetInfo;
extern const osc::TOSCMethodFootprint SetTimeStamp;
extern const osc::TOSCMethodFootprint Disconnect;
extern const osc::TOSCMethodFootprint Restart;
extern const osc::TOSCMethodFootprint Update;
} // namespace oscfp

inline constexpr const char* UpdateCancelQuestion = "Are you sure you want to cancel the update?";

class TOSCDevice : public TDevice, public virtual IOSCDevice {
public:
    // A packet is sent at most this often, this far apart; a renegotiation tries this often.
    static constexpr int MaxTrials = 5, RetryMs = 1000, TimeOutTickMs = 100, RenegotiateAttempts = 6;

    struct TReliableMethods {
        int64_t Time = 0; // monotonic milliseconds of the last sending
        int32_t NTrials = 0;
        int32_t NPacket = 0;
        TOSCMethodArray Methods;
        TReliableMethodEvent OnMethodsSent;
    };

    TOSCDevice(IInterface* AOwner, const TDevInfo& AInfo, IPtr<IMsgServer> AMsgServer,
               IPtr<IOSCMethodReceiverDefault> AOSCMethodReceiver,
               TOSCMethodConstructor AOSCMethodConstructor);
    ~TOSCDevice() override;

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    void BeginLoading() override;
    void EndLoading() override;

    // IOSCDevice
    IPtr<IOSCServer> GetOSCServer() override;
    bool Renegotiate() override;
    void SendMethods(const TOSCMethodArray& AMethods) override;
    void SendReliableMethods(const TOSCMethodArray& AMethods, TReliableMethodEvent AOnSent) override;
    bool IsSendingReliableData() override { return !FWaitingACKMethods.empty(); }

    // IDevice
    void SetPassword(int32_t APassword, int32_t APassFlags) override;
    void SetOptions(uint32_t AOptions) override;
    void AllowTx(bool AAllow) override;
    bool TxAllowed() override;
    void AddHwIntf(IQV_Media_Intf* AIntf) override;

protected:
    virtual void SendInfo();
    void NameChanged() override { SendInfo(); }
    void GroupChanged() override { SendInfo(); }
    void TimeStampChanged() override;
    bool DoSendUpdate(TMemoryStream& AStream, int32_t ATargetCode, uint16_t AProtocolVersion) override;
    void DoRestart() override;
    bool DoConnect() override;
    void DoDisconnect() override;
    void BeforeDestruction() override;
    void DoBeforeControllerDestruction() override;

private:
    IPtr<IOSCMethod> NewMethod(const osc::TOSCMethodFootprint& AFootprint);
    // Queues a reliable packet; false when the transport refused it (nothing was sent).
    bool QueueReliable(const TOSCMethodArray& AMethods, TReliableMethodEvent AOnSent);
    void SendPacket(TReliableMethods& APacket);
    void RetryCheck();
    void GiveUp();
    void FlowReceived(IOSCMethod* AMethod);
    void OptionsReceived(IOSCServer* AServer, IOSCMethod* AMethod);
    void PasswordFlagsReceived(IOSCMethod* AMethod);
    void SendOnce(const osc::TOSCMethodFootprint& AFootprint);
    void Shutdown();

    TOSCMethodConstructor FOSCMethodConstructor;
    IPtr<IOSCMethodReceiverDefault> FMethodsReceiver;
    bool FRenegotiating = false;
    int32_t FTxPacket = 0;
    int32_t FExpectedPacket = 0;
    platform::TTimer FTimeOutTimer{TimeOutTickMs};
    platform::TTimer FSendTimer{1};
    std::vector<std::unique_ptr<TReliableMethods>> FWaitingACKMethods;
    bool FLoading = false;
    bool FGivingUp = false;
    bool FTakingOptions = false;
    bool FShutDown = false;
    // Posted work holds it weakly: gone with the device.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Creates a TOSCDevice; the device models create every device through it.
void CreateOSCDevice(IInterface* AOwner, const TDevInfo& AInfo, IPtr<IMsgServer> AMsgServer,
                     IPtr<IDevice>& ADevice, TOSCMethodConstructor AOSCMethodConstructor,
                     IPtr<IOSCMethodReceiverDefault> AOSCMethodReceiver);

} // namespace devices
