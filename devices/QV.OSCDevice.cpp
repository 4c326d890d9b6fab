#include "devices/QV.OSCDevice.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/Finally.h"
#include "platform/ErrorBoundary.h"
#include "uiseams/Dialogs.h"
#include "uiseams/Intf.Progress.h"

namespace devices {

using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;
using foundation::TFinally;

namespace oscfp {
const osc::TOSCMethodFootprint Flow{"/osc/flow", "iiTT", "Flow", "Packet numbering and acknowledgement",
                                    "Current packet ID;Expected packet ID;Renegotiate IDs;Requiered Answer"};
const osc::TOSCMethodFootprint PassGet{"/osc/passGet", "", "Get Password", "Ask for the password flags"};
const osc::TOSCMethodFootprint PassSet{"/osc/passSet", "ii", "Set Password", "Set or report the password",
                                       "Password;PassFlags"};
const osc::TOSCMethodFootprint GetOptions{"/osc/getOptions", "", "Get Options", "Ask for the option bits"};
const osc::TOSCMethodFootprint SetOptions{"/osc/setOptions", "i", "Set Options",
                                          "Set or report the option bits", "Options"};
const osc::TOSCMethodFootprint SetInfo{"/osc/setInfo", "ss", "Set Info", "Set the name and group",
                                       "Name;Group"};
const osc::TOSCMethodFootprint SetTimeStamp{"/osc/setTimeStamp", "ii", "Set Time Stamp",
                                            "Set the time stamp of the show", "Low;High"};
const osc::TOSCMethodFootprint Disconnect{"/osc/disconnect", "", "Disconnect", "End the session"};
const osc::TOSCMethodFootprint Restart{"/osc/restart", "i", "Restart", "Restart the device",
                                       "GratefullRestart"};
const osc::TOSCMethodFootprint Update{"/osc/update", "fiib", "Update", "Firmware transfer",
                                      "Status;NumBytes;Ver_Addr;Data"};
} // namespace oscfp

namespace {

int32_t ParamInt(IOSCMethod* AMethod, int32_t Index) {
    return AMethod->getParameters(Index)->GetAsInt();
}

// The first four bytes, most significant first: what an OSC integer argument puts on the wire.
int32_t BigEndianAt(const uint8_t* B) {
    return int32_t(uint32_t(B[0]) << 24 | uint32_t(B[1]) << 16 | uint32_t(B[2]) << 8 | uint32_t(B[3]));
}

} // namespace

TOSCDevice::TOSCDevice(IInterface* AOwner, const TDevInfo& AInfo, IPtr<IMsgServer> AMsgServer,
                       IPtr<IOSCMethodReceiverDefault> AOSCMethodReceiver,
                       TOSCMethodConstructor AOSCMethodConstructor)
    : TDevice(AOwner, AInfo, std::move(AMsgServer)), FOSCMethodConstructor(std::move(AOSCMethodConstructor)),
      FMethodsReceiver(std::move(AOSCMethodReceiver)) {
    FTimeOutTimer.OnTimer = [this] {
        FTimeOutTimer.SetEnabled(false);
        RetryCheck();
    };
    FSendTimer.OnTimer = [this] { FSendTimer.SetEnabled(false); };
    if (!FMethodsReceiver) return;
    FMethodsReceiver->AddOSCMethod(oscfp::Flow, [this](IOSCServer*, IOSCMethod* m) { FlowReceived(m); });
    FMethodsReceiver->AddOSCMethod(oscfp::PassSet,
                                   [this](IOSCServer*, IOSCMethod* m) { PasswordFlagsReceived(m); });
    FMethodsReceiver->AddOSCMethod(oscfp::SetOptions,
                                   [this](IOSCServer* s, IOSCMethod* m) { OptionsReceived(s, m); });
}

TOSCDevice::~TOSCDevice() {
    Shutdown();
}

HRESULT TOSCDevice::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCDevice>(this, IID, Obj)) return S_OK;
    // The receiver of the methods this device answers: the roles that add their own methods to it
    // (the show-memory output and its acknowledgements) find it here.
    if (IID == IOSCMethodReceiverDefault::IID && FMethodsReceiver)
        return FMethodsReceiver->QueryInterface(IID, Obj);
    return TDevice::QueryOwnInterface(IID, Obj);
}

void TOSCDevice::BeginLoading() {
    TDevice::BeginLoading();
    FLoading = true;
}

void TOSCDevice::EndLoading() {
    TDevice::EndLoading();
    FLoading = false;
}

void TOSCDevice::BeforeDestruction() {
    Shutdown();
    TDevice::BeforeDestruction();
}

void TOSCDevice::DoBeforeControllerDestruction() {
    Shutdown();
    TDevice::DoBeforeControllerDestruction();
}

// A device on its way out must not be reached by the transports, the timers or a wait: it leaves
// the receivers first, tells the device once and waits for nothing, and publishes nothing.
void TOSCDevice::Shutdown() {
    if (FShutDown) return;
    FShutDown = true;
    FTimeOutTimer.SetEnabled(false);
    FSendTimer.SetEnabled(false);
    FTimeOutTimer.OnTimer = nullptr;
    if (FMethodsReceiver) {
        for (const auto& intf : FIntfList)
            if (auto server = intf->GetOSCServer()) server->RemoveReceiver(FMethodsReceiver.get());
        FMethodsReceiver->DeleteOSCMethod(oscfp::Flow);
        FMethodsReceiver->DeleteOSCMethod(oscfp::PassSet);
        FMethodsReceiver->DeleteOSCMethod(oscfp::SetOptions);
    }
    FWaitingACKMethods.clear();
    if (IsConnected() && !IsRebooting()) platform::Guarded([this] { SendOnce(oscfp::Disconnect); });
    ExcludeState(dsIsConnected);
}

IPtr<IOSCMethod> TOSCDevice::NewMethod(const osc::TOSCMethodFootprint& AFootprint) {
    IPtr<IOSCMethod> m = FOSCMethodConstructor ? FOSCMethodConstructor() : osc::CreateOSCMethod();
    m->FromFootprint(AFootprint);
    return m;
}

IPtr<IOSCServer> TOSCDevice::GetOSCServer() {
    for (const auto& intf : FIntfList)
        if (intf->GetReceivedStrings() && intf->IsActive() && intf->CanReachDevice())
            if (auto server = intf->GetOSCServer()) return server;
    if (!FIntfList.empty()) return FIntfList.front()->GetOSCServer();
    return {};
}

void TOSCDevice::AddHwIntf(IQV_Media_Intf* AIntf) {
    TDevice::AddHwIntf(AIntf);
    if (!AIntf || !FMethodsReceiver || FShutDown) return;
    if (auto server = AIntf->GetOSCServer()) server->AddReceiver(FMethodsReceiver.get());
}

void TOSCDevice::AllowTx(bool AAllow) {
    if (auto server = GetOSCServer()) server->AllowTx(AAllow);
}

bool TOSCDevice::TxAllowed() {
    auto server = GetOSCServer();
    return server && server->GetAllowTx();
}

// ---- Sending

void TOSCDevice::SendMethods(const TOSCMethodArray& AMethods) {
    if (FLoading || FShutDown || AMethods.empty()) return;
    IPtr<IDevice> keep(this);
    // Spaces consecutive sends: the timer runs for a millisecond after each one.
    while (FSendTimer.GetEnabled())
        platform::HandleMessage();
    auto server = GetOSCServer();
    if (!server) return;
    const bool sent =
        AMethods.size() == 1 ? server->SendMethod(AMethods.front().get()) : server->SendBundle(AMethods, 1);
    if (sent) FSendTimer.SetEnabled(true);
}

void TOSCDevice::SendOnce(const osc::TOSCMethodFootprint& AFootprint) {
    if (auto server = GetOSCServer()) server->SendMethod(NewMethod(AFootprint).get());
}

void TOSCDevice::SendReliableMethods(const TOSCMethodArray& AMethods, TReliableMethodEvent AOnSent) {
    QueueReliable(AMethods, std::move(AOnSent));
}

bool TOSCDevice::QueueReliable(const TOSCMethodArray& AMethods, TReliableMethodEvent AOnSent) {
    if (FLoading || FShutDown || IsRebooting()) return false;
    auto server = GetOSCServer();
    if (!server) return false;
    if (!IsConnected()) return server->SendBundle(AMethods, 1);
    auto packet = std::make_unique<TReliableMethods>();
    packet->Time = platform::Now();
    packet->NPacket = FTxPacket;
    packet->OnMethodsSent = std::move(AOnSent);
    // Copies as they go on the wire: the caller may change its methods while the packet waits,
    // and a copy through the stored form would cost more than the sending.
    for (const auto& m : AMethods) {
        IPtr<IOSCMethod> copy = FOSCMethodConstructor ? FOSCMethodConstructor() : osc::CreateOSCMethod();
        copy->FromOSCBytes(m->AsOSCBytes(), false);
        packet->Methods.push_back(copy);
    }
    if (!server->GetAllowTx()) {
        // Nothing goes out while the transport is blocked; the caller learns of it at once.
        if (packet->OnMethodsSent) packet->OnMethodsSent(packet->Methods);
        return false;
    }
    ++FTxPacket;
    FWaitingACKMethods.push_back(std::move(packet));
    RetryCheck();
    return true;
}

void TOSCDevice::SendPacket(TReliableMethods& APacket) {
    auto flow = NewMethod(oscfp::Flow);
    flow->getParameters(0)->SetAsInt(APacket.NPacket);
    flow->getParameters(1)->SetAsInt(FExpectedPacket);
    flow->getParameters(2)->SetAsBool(false);
    flow->getParameters(3)->SetAsBool(true);
    TOSCMethodArray bundle{flow};
    bundle.insert(bundle.end(), APacket.Methods.begin(), APacket.Methods.end());
    if (auto server = GetOSCServer()) server->SendBundle(bundle, 1);
    ++APacket.NTrials;
    APacket.Time = platform::Now();
}

void TOSCDevice::RetryCheck() {
    FTimeOutTimer.SetEnabled(false);
    if (FWaitingACKMethods.empty() || FShutDown) return;
    TReliableMethods& head = *FWaitingACKMethods.front();
    if (head.NTrials > 0 && platform::Now() - head.Time < RetryMs) {
        // in flight: wait for its acknowledgement
    } else if (head.NTrials < MaxTrials) {
        SendPacket(head);
    } else {
        GiveUp();
        return;
    }
    if (!FWaitingACKMethods.empty()) FTimeOutTimer.SetEnabled(true);
}

// The device is known silent: the disconnection is told once, not queued behind five more
// seconds of retries.
void TOSCDevice::GiveUp() {
    IPtr<IDevice> keep(this);
    FWaitingACKMethods.clear();
    FGivingUp = true;
    TFinally done([this] { FGivingUp = false; });
    Disconnect();
    SetState(FDeviceState.With(dsIsNotResponding));
}

// ---- Received

void TOSCDevice::FlowReceived(IOSCMethod* AMethod) {
    if (FShutDown || AMethod->GetOSCParameterCount() < 2) return;
    IPtr<IDevice> keep(this);
    FRenegotiating = false;
    const int32_t expected = ParamInt(AMethod, 1);
    // A handler may run the loop, where acknowledgements, retries or a give-up change the list:
    // each packet leaves the list before its handler runs, and the head is looked at afresh.
    while (!FWaitingACKMethods.empty() && FWaitingACKMethods.front()->NPacket < expected) {
        std::unique_ptr<TReliableMethods> done = std::move(FWaitingACKMethods.front());
        FWaitingACKMethods.erase(FWaitingACKMethods.begin());
        if (done->OnMethodsSent) done->OnMethodsSent(done->Methods);
    }
    if (FWaitingACKMethods.empty()) {
        FTimeOutTimer.SetEnabled(false);
        return;
    }
    // The next packet leaves once the receiving transport's tick is over: sent from inside it, the
    // transmit delay would pass before the tick ends, and its acknowledgement would wait a whole
    // dispatch interval more, halving a firmware transfer's rate.
    platform::Post([alive = std::weak_ptr<bool>(FAlive), this] {
        if (alive.lock() && !FShutDown) RetryCheck();
    });
}

void TOSCDevice::OptionsReceived(IOSCServer* AServer, IOSCMethod* AMethod) {
    if (FShutDown || AMethod->GetOSCParameterCount() < 1) return;
    IPtr<IDevice> keep(this);
    IPtr<IOSCServer> server(AServer);
    if (server) server->AllowTx(false);
    FTakingOptions = true;
    TFinally done([&] {
        FTakingOptions = false;
        if (server) server->AllowTx(true);
    });
    SetOptions(uint32_t(ParamInt(AMethod, 0)));
}

void TOSCDevice::PasswordFlagsReceived(IOSCMethod* AMethod) {
    if (FShutDown || AMethod->GetOSCParameterCount() < 2) return;
    SetPasswordFlags(uint32_t(ParamInt(AMethod, 1)));
}

// ---- Local changes

void TOSCDevice::SendInfo() {
    if (FDeviceState.Has(dsIsRefreshingFromNetwork)) return;
    auto m = NewMethod(oscfp::SetInfo);
    m->getParameters(0)->SetAsString(FName);
    m->getParameters(1)->SetAsString(FGroup);
    SendMethods({m});
}

void TOSCDevice::SetOptions(uint32_t AOptions) {
    TDevice::SetOptions(AOptions);
    // The device's own options come back through another transport than the one blocked.
    if (FTakingOptions) return;
    auto m = NewMethod(oscfp::SetOptions);
    m->getParameters(0)->SetAsInt(int32_t(AOptions));
    SendMethods({m});
}

void TOSCDevice::SetPassword(int32_t APassword, int32_t APassFlags) {
    TDevice::SetPassword(APassword, APassFlags);
    auto m = NewMethod(oscfp::PassSet);
    m->getParameters(0)->SetAsInt(APassword);
    m->getParameters(1)->SetAsInt(APassFlags);
    SendMethods({m});
}

void TOSCDevice::TimeStampChanged() {
    TDevice::TimeStampChanged();
    auto server = GetOSCServer();
    if (!server) return;
    // The device keeps the eight bytes as they are in our memory: each half goes out so that
    // its big-endian integer carries those bytes in order.
    uint8_t bytes[8];
    std::memcpy(bytes, &FTimeStamp, sizeof bytes);
    auto m = NewMethod(oscfp::SetTimeStamp);
    m->getParameters(0)->SetAsInt(BigEndianAt(bytes));
    m->getParameters(1)->SetAsInt(BigEndianAt(bytes + 4));
    server->SendMethod(m.get());
}

// ---- Connection

bool TOSCDevice::Renegotiate() {
    IPtr<IDevice> keep(this);
    FRenegotiating = true;
    FTxPacket = 0;
    FExpectedPacket = 0;
    for (int attempt = 0; attempt < RenegotiateAttempts && FRenegotiating && !FShutDown; ++attempt) {
        if (auto server = GetOSCServer()) {
            auto flow = NewMethod(oscfp::Flow);
            flow->getParameters(0)->SetAsInt(0);
            flow->getParameters(1)->SetAsInt(0);
            flow->getParameters(2)->SetAsBool(true);
            flow->getParameters(3)->SetAsBool(true);
            server->SendMethod(flow.get());
        }
        platform::RunLoopUntil([this] { return !FRenegotiating || FShutDown; }, RetryMs);
    }
    const bool ok = !FRenegotiating && !FShutDown;
    FRenegotiating = false;
    ++FTxPacket;
    return ok;
}

bool TOSCDevice::DoConnect() {
    IPtr<IDevice> keep(this);
    if (auto udp = Supports<osc::IOSCServer_UDP>(GetOSCServer())) udp->SendForeignPort();
    if (!Renegotiate()) return false;
    SendMethods({NewMethod(oscfp::PassGet)});
    SendMethods({NewMethod(oscfp::GetOptions)});
    return true;
}

void TOSCDevice::DoDisconnect() {
    if (IsRebooting() || FShutDown) return;
    if (FGivingUp) {
        SendOnce(oscfp::Disconnect);
        return;
    }
    IPtr<IDevice> keep(this);
    // The give-up of the retry check ends this wait at the latest.
    if (!QueueReliable({NewMethod(oscfp::Disconnect)}, nullptr)) return;
    while (IsSendingReliableData() && !FShutDown)
        platform::HandleMessage();
}

void TOSCDevice::DoRestart() {
    FWaitingACKMethods.clear();
    FTimeOutTimer.SetEnabled(false);
    auto m = NewMethod(oscfp::Restart);
    m->getParameters(0)->SetAsInt(1);
    SendMethods({m});
}

// ---- Firmware transfer

bool TOSCDevice::DoSendUpdate(TMemoryStream& AStream, int32_t ATargetCode, uint16_t) {
    IPtr<IDevice> keep(this);
    auto progress = ui::GetProgressManager();
    if (!Connect()) return true;

    const TBytes& image = AStream.Bytes();
    TDestWalker walker(image);
    if (walker.Broken()) return true;
    const uint32_t total = walker.Total();

    // What the records' handlers reach; it outlives this call in any packet still queued, and
    // goes quiet when the call ends.
    struct TTransfer {
        bool Active = true;
        bool Interrupted = false;
        uint32_t Acknowledged = 0;
        int32_t Ticket = -1;
        bool TicketGone = false; // the window's close released it
        int32_t RebootTicket = -1;
        bool RebootTicketGone = false;
    };
    auto t = std::make_shared<TTransfer>();
    TFinally quiet([&] {
        t->Active = false;
        if (!progress) return;
        if (t->RebootTicket >= 0 && !t->RebootTicketGone) progress->releaseTicket(t->RebootTicket);
        if (t->Ticket >= 0 && !t->TicketGone) progress->releaseTicket(t->Ticket);
    });

    auto start = NewMethod(oscfp::Update);
    start->getParameters(0)->SetAsFloat(1);
    start->getParameters(1)->SetAsInt(int32_t(total));
    start->getParameters(2)->SetAsInt(ATargetCode);
    if (!QueueReliable({start}, nullptr)) return true;

    const int32_t steps = int32_t(std::min<uint32_t>(total, INT32_MAX));
    if (progress)
        t->Ticket = progress->getTicket(
            steps,
            [](bool& CanInterrupt) { CanInterrupt = ui::AskYesNo && ui::AskYesNo(UpdateCancelQuestion); },
            "Updating",
            [t] {
                t->Interrupted = true;
                t->TicketGone = true;
            });

    bool refused = false;
    uint32_t sent = 0;
    while (sent < total && IsConnected() && !t->Interrupted) {
        auto record = walker.Next();
        if (!record) return true; // IsValidDestImage let through an image that does not walk
        auto m = NewMethod(oscfp::Update);
        m->getParameters(0)->SetAsFloat(2);
        m->getParameters(1)->SetAsInt(record->Count);
        m->getParameters(2)->SetAsInt(int32_t(record->Address));
        m->getParameters(3)->SetAsBlob(TBytes(image.begin() + long(record->DataOffset),
                                              image.begin() + long(record->DataOffset + record->DataSize)));
        auto acknowledged = [t, progress](const TOSCMethodArray& AMethods) {
            if (!t->Active || AMethods.empty() || AMethods.front()->GetOSCParameterCount() < 2) return;
            t->Acknowledged += uint32_t(AMethods.front()->getParameters(1)->GetAsInt());
            if (progress && !t->TicketGone)
                progress->setTicket(t->Ticket, int32_t(std::min<uint32_t>(t->Acknowledged, INT32_MAX)));
        };
        // A record the transport refuses would leave a hole in the firmware.
        if (!QueueReliable({m}, acknowledged)) {
            refused = IsConnected();
            break;
        }
        sent += record->Count;
        platform::ProcessMessages();
    }

    while (IsSendingReliableData() && !t->Interrupted)
        platform::HandleMessage();

    if (t->Interrupted || refused) {
        Restart();
        return true;
    }
    if (!IsConnected()) return true;
    if (progress)
        t->RebootTicket = progress->getTicket(
            1,
            [t] {
                t->Interrupted = true;
                t->RebootTicketGone = true;
            },
            "Rebooting");
    Restart();
    while (IsRebooting() && !t->Interrupted)
        platform::HandleMessage();
    return t->Interrupted;
}

void CreateOSCDevice(IInterface* AOwner, const TDevInfo& AInfo, IPtr<IMsgServer> AMsgServer,
                     IPtr<IDevice>& ADevice, TOSCMethodConstructor AOSCMethodConstructor,
                     IPtr<IOSCMethodReceiverDefault> AOSCMethodReceiver) {
    ADevice = IPtr<IDevice>(foundation::Make<TOSCDevice>(AOwner, AInfo, std::move(AMsgServer),
                                                         std::move(AOSCMethodReceiver),
                                                         std::move(AOSCMethodConstructor)));
}

} // namespace devices
