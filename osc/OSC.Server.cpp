#include "osc/OSC.Server.h"

#include <algorithm>
#include <exception>
#include <set>

#include "foundation/IPv4.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Utils.h"
#include "osc/SerialCODEC.h"
#include "platform/ErrorBoundary.h"
#include "usb/D2XXUnit.h"

namespace osc {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;

namespace {

const std::string Unset = "0.0.0.0";

class EOSCServers : public foundation::Exception {
public:
    EOSCServers() : Exception("The OSC transports are closed") {}
};

// A transport may go inside its own receive callback, taking the last use of a socket with it:
// that socket closes at once and is freed when the delivery in progress is over.
class TRetiredSockets {
public:
    void Retire(std::unique_ptr<platform::IUdpSocket>& ASocket) {
        ASocket->Close();
        if (FDepth > 0) FSockets.push_back(std::move(ASocket));
    }
    // Held while a socket's delivery runs.
    struct TDelivery {
        explicit TDelivery(TRetiredSockets& R) : FR(R) { ++FR.FDepth; }
        ~TDelivery() {
            if (--FR.FDepth == 0) FR.FSockets.clear();
        }
        TDelivery(const TDelivery&) = delete;
        TDelivery& operator=(const TDelivery&) = delete;

    private:
        TRetiredSockets& FR;
    };

private:
    int FDepth = 0;
    std::vector<std::unique_ptr<platform::IUdpSocket>> FSockets;
};

// One socket per local port, shared by every device that talks to that port; a datagram goes to
// the transport registered for its sender's address. Everything here runs on the main thread: the
// sockets' listener threads hand their datagrams over through the loop.
class TPortSolver {
public:
    // A second transport for an address already heard (a device announcing someone else's
    // address, or one re-created while the old one is still held) waits behind the first: the
    // device that was there first keeps its answers, and the next one hears them once it goes.
    void RegisterPort(uint16_t ALPort, const std::string& AAddress, IUDPListener* AListener) {
        auto it = FPorts.find(ALPort);
        if (it == FPorts.end()) {
            auto socket = platform::NewUdpSocket();
            socket->Bind(Unset, ALPort);
            socket->OnReceive = [this, ALPort](const platform::TUdpDatagram& d) { Route(ALPort, d); };
            it = FPorts.emplace(ALPort, TPortServer{std::move(socket), {}}).first;
        }
        auto& listeners = it->second.Listeners[AAddress];
        if (std::find(listeners.begin(), listeners.end(), AListener) == listeners.end())
            listeners.push_back(AListener);
    }

    // Only AListener's own entry goes; the socket closes when no transport uses its port.
    void UnregisterPort(uint16_t ALPort, const std::string& AAddress, IUDPListener* AListener) {
        auto it = FPorts.find(ALPort);
        if (it == FPorts.end()) return;
        auto l = it->second.Listeners.find(AAddress);
        if (l == it->second.Listeners.end()) return;
        std::erase(l->second, AListener);
        if (l->second.empty()) it->second.Listeners.erase(l);
        if (!it->second.Listeners.empty()) return;
        FRetired.Retire(it->second.UDPServer);
        FPorts.erase(it);
    }

    bool UDPSend(const std::string& AAddress, uint16_t ALPort, const TBytes& ABytes, uint16_t AFPort) {
        auto it = FPorts.find(ALPort);
        if (it == FPorts.end()) return false;
        try {
            it->second.UDPServer->SendTo(AAddress, AFPort, ABytes.data(), ABytes.size());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::vector<uint16_t> Ports() const {
        std::vector<uint16_t> result;
        for (const auto& [port, server] : FPorts)
            result.push_back(port);
        return result;
    }

private:
    struct TPortServer {
        std::unique_ptr<platform::IUdpSocket> UDPServer;
        // By the peer's dotted address, first registered first; only the first hears.
        std::map<std::string, std::vector<IUDPListener*>> Listeners;
    };

    void Route(uint16_t ALPort, const platform::TUdpDatagram& D) {
        auto it = FPorts.find(ALPort);
        if (it == FPorts.end()) return;
        auto l = it->second.Listeners.find(D.FromAddress);
        if (l == it->second.Listeners.end()) return;
        TRetiredSockets::TDelivery delivery(FRetired);
        l->second.front()->UDPRead({ALPort, D.FromAddress, D.FromPort}, D.Data.data(), D.Data.size());
    }

    std::map<uint16_t, TPortServer> FPorts;
    TRetiredSockets FRetired;
};

// One receiving socket per (group, port), joined on the local address of each transport that
// listens there; every datagram goes to all its listeners, the last registered first.
class TPortSolverMulticast {
public:
    void RegisterPort(const std::string& AGroup, uint16_t APort, const std::string& ALocal,
                      IUDPListener* AListener) {
        if (AGroup.empty() || AGroup == Unset || APort == 0)
            throw foundation::Exception("A multicast listener needs a group and a port");
        const auto key = std::make_pair(AGroup, APort);
        auto it = FReceivers.find(key);
        const bool created = it == FReceivers.end();
        if (created) {
            auto socket = platform::NewUdpSocket();
            socket->SetReuseAddress(true);
            // Bound to the group: a socket bound to a unicast address hears no multicast, and one
            // bound to 0.0.0.0 would also take unicast meant for the port's other sockets.
            socket->Bind(AGroup, APort);
            socket->OnReceive = [this, key](const platform::TUdpDatagram& d) { Route(key, d); };
            it = FReceivers.emplace(key, TReceiver{std::move(socket), {}, {}}).first;
        }
        try {
            if (!it->second.JoinedOn.count(ALocal)) {
                it->second.Socket->JoinGroup(AGroup, ALocal);
                it->second.JoinedOn.insert(ALocal);
            }
        } catch (...) {
            if (it->second.Listeners.empty()) FReceivers.erase(it);
            throw;
        }
        auto& listeners = it->second.Listeners;
        if (std::find(listeners.begin(), listeners.end(), AListener) == listeners.end())
            listeners.push_back(AListener);
    }

    void UnregisterPort(const std::string& AGroup, uint16_t APort, IUDPListener* AListener) {
        auto it = FReceivers.find(std::make_pair(AGroup, APort));
        if (it == FReceivers.end()) return;
        std::erase(it->second.Listeners, AListener);
        if (!it->second.Listeners.empty()) return;
        FRetired.Retire(it->second.Socket);
        FReceivers.erase(it);
    }

    std::vector<std::pair<std::string, uint16_t>> Groups() const {
        std::vector<std::pair<std::string, uint16_t>> result;
        for (const auto& [key, receiver] : FReceivers)
            result.push_back(key);
        return result;
    }

private:
    using TKey = std::pair<std::string, uint16_t>;
    struct TReceiver {
        std::unique_ptr<platform::IUdpSocket> Socket;
        std::vector<IUDPListener*> Listeners;
        std::set<std::string> JoinedOn;
    };

    void Route(const TKey& AKey, const platform::TUdpDatagram& D) {
        auto it = FReceivers.find(AKey);
        if (it == FReceivers.end()) return;
        TRetiredSockets::TDelivery delivery(FRetired);
        // A callback may remove listeners (and free them): each is looked up again before its turn.
        const std::vector<IUDPListener*> listeners = it->second.Listeners;
        for (auto l = listeners.rbegin(); l != listeners.rend(); ++l) {
            auto now = FReceivers.find(AKey);
            if (now == FReceivers.end()) return;
            const auto& current = now->second.Listeners;
            if (std::find(current.begin(), current.end(), *l) == current.end()) continue;
            (*l)->UDPRead({AKey.second, D.FromAddress, D.FromPort}, D.Data.data(), D.Data.size());
        }
    }

    std::map<TKey, TReceiver> FReceivers;
    TRetiredSockets FRetired;
};

struct TModule {
    TPortSolver Udp;
    TPortSolverMulticast MCast;
    std::vector<TOSCServerMCast*> Senders;
};
std::unique_ptr<TModule> gModule;

TModule& Module() {
    if (!gModule) throw EOSCServers();
    return *gModule;
}

IOSCServerList* GlobalServerList() {
    return OSCServerList ? OSCServerList() : nullptr;
}

template <class T> IPtr<IOSCServer> New(TGetServerList AGetter) {
    return IPtr<IOSCServer>(foundation::Make<T>(std::move(AGetter)));
}

} // namespace

const TOSCMethodFootprint FPortFootprint{"/osc/fport", "i", "UDP Port", "Set UDP Foreign Port", "Port"};

// ---- TOSCServer

TOSCServer::TOSCServer(TGetServerList AGetter)
    : FGetterServerList(AGetter ? std::move(AGetter) : GlobalServerList) {}

HRESULT TOSCServer::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCServer>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TOSCServer::AfterConstructionSafe() {
    if (auto* list = ServerList()) list->AddServer(this);
}

void TOSCServer::BeforeDestruction() {
    FDestroying = true;
    if (auto* list = ServerList()) list->RemoveServer(this);
}

bool TOSCServer::Send(const TBytes& ABytes) {
    return FOSCSendBytes ? FOSCSendBytes(this, ABytes) : false;
}

bool TOSCServer::SendBytes(const TBytes& ABytes) {
    if (FAllowTx != 0) return false;
    if (auto* list = ServerList(); list && !list->GetOSCAllowTx()) return false;
    const bool sent = Send(ABytes);
    if (FOSCTxDelay != 0) platform::Sleep(int(std::min<uint32_t>(FOSCTxDelay, INT32_MAX)));
    return sent;
}

void TOSCServer::SentLocally(IOSCMethod* AMethod) {
    if (AMethod->GetLocalFeedback()) Dispatch(AMethod);
    if (auto* list = ServerList()) list->OSCSentMethod(AMethod, this);
}

bool TOSCServer::SendMethod(IOSCMethod* AMethod) {
    IPtr<IOSCServer> hold(this);
    if (FOnOSCBeforeSend) FOnOSCBeforeSend(this, AMethod);
    if (!SendBytes(AMethod->AsOSCBytes())) return false;
    SentLocally(AMethod);
    return true;
}

bool TOSCServer::SendBundle(const std::vector<IPtr<IOSCMethod>>& AMethods, uint64_t ATimeTag) {
    IPtr<IOSCServer> hold(this);
    std::vector<TBytes> elements;
    elements.reserve(AMethods.size());
    for (const auto& m : AMethods) {
        if (FOnOSCBeforeSend) FOnOSCBeforeSend(this, m.get());
        elements.push_back(m->AsOSCBytes());
    }
    if (!SendBytes(OSCBundleBytes(ATimeTag, elements))) return false;
    for (const auto& m : AMethods)
        SentLocally(m.get());
    return true;
}

void TOSCServer::ReceiveBytes(const uint8_t* ABuffer, size_t ALength) {
    if (FDestroying) return;
    IPtr<IOSCServer> hold(this);
    OSCDecodePacket(ABuffer, ALength, [this](IOSCMethod* m) {
        if (!FDestroying) Dispatch(m);
    });
}

void TOSCServer::Dispatch(IOSCMethod* AMethod) {
    IPtr<IOSCServer> hold(this);
    // Callbacks may add or remove receivers: go over a copy, skipping those removed meanwhile.
    const std::vector<IOSCMethodReceiver*> own = FReceivers;
    for (IOSCMethodReceiver* r : own)
        if (std::find(FReceivers.begin(), FReceivers.end(), r) != FReceivers.end())
            OSCDispatch(this, r, AMethod);
    auto* list = ServerList();
    if (!list) return;
    std::vector<IOSCMethodReceiver*> global;
    for (int32_t i = 0; i < list->GetOSCReceiverCount(); ++i)
        global.push_back(list->getOSCReceiver(i));
    for (IOSCMethodReceiver* r : global) {
        bool still = false;
        for (int32_t i = 0; i < list->GetOSCReceiverCount() && !still; ++i)
            still = list->getOSCReceiver(i) == r;
        if (still) OSCDispatch(this, r, AMethod);
    }
}

void TOSCServer::AddReceiver(IOSCMethodReceiver* AReceiver) {
    if (AReceiver && std::find(FReceivers.begin(), FReceivers.end(), AReceiver) == FReceivers.end())
        FReceivers.push_back(AReceiver);
}

void TOSCServer::RemoveReceiver(IOSCMethodReceiver* AReceiver) {
    std::erase(FReceivers, AReceiver);
}

// ---- TOSCServerUDPCustom

TOSCServerUDPCustom::TOSCServerUDPCustom(TGetServerList AGetter) : TOSCServer(std::move(AGetter)) {}

void TOSCServerUDPCustom::UDPRead(const TUDPBinding&, const uint8_t* AData, size_t ASize) {
    if (Destroying() || FDispatchMsgList.size() >= MaxQueued) return;
    FDispatchMsgList.emplace_back(AData, AData + ASize);
    // Already dispatching further up the stack: that loop takes this one in its turn.
    if (!FDispatching) DispatchQueued();
}

void TOSCServerUDPCustom::DispatchQueued() {
    // A callback may drop the last reference to this transport: it lives until the loop is over.
    IPtr<IOSCServer> hold(this);
    FDispatching = true;
    while (!FDispatchMsgList.empty() && !Destroying()) {
        const TBytes block = std::move(FDispatchMsgList.front());
        FDispatchMsgList.pop_front();
        try {
            ReceiveBytes(block);
        } catch (...) {
            // That datagram is lost; the ones behind it are not.
            platform::HandleException(std::current_exception());
        }
        // The owner let the transport go in a callback: the rest is nobody's business.
        const int32_t holders = AddRef();
        Release();
        if (holders <= 2) {
            FDispatchMsgList.clear();
            break;
        }
    }
    FDispatching = false;
}

void TOSCServerUDPCustom::BeforeDestruction() {
    FDispatchMsgList.clear();
    TOSCServer::BeforeDestruction();
}

// ---- TOSCServerUDP

HRESULT TOSCServerUDP::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCServer_UDP>(this, IID, Obj)) return S_OK;
    return TOSCServerUDPCustom::QueryOwnInterface(IID, Obj);
}

void TOSCServerUDP::SetFPort(uint16_t Value) {
    if (Value != FFPort) SetUDP(FLPort, Value, FIPAddr);
}

void TOSCServerUDP::SetLPort(uint16_t Value) {
    if (Value != FLPort) SetUDP(Value, FFPort, FIPAddr);
}

void TOSCServerUDP::SetIPAddr(const std::string& Value) {
    const std::string addr = Value.empty() ? Unset : Value;
    if (addr != FIPAddr) SetUDP(FLPort, FFPort, addr);
}

void TOSCServerUDP::SetUDP(uint16_t ALPort, uint16_t AFPort, const std::string& AIPAddr) {
    const std::string addr = AIPAddr.empty() ? Unset : AIPAddr;
    if (ALPort != FLPort || addr != FIPAddr) {
        if (!FResolvedAddr.empty() && gModule) Module().Udp.UnregisterPort(FLPort, FResolvedAddr, this);
        FResolvedAddr.clear();
        FLPort = ALPort;
        FIPAddr = Unset;
        if (addr != Unset && ALPort != 0) {
            // Only what succeeded is stored: after a failure the transport is unregistered, so a
            // repeated call tries again, and no socket is left open for it.
            try {
                const std::string resolved = platform::ResolveIPv4(addr);
                Module().Udp.RegisterPort(ALPort, resolved, this);
                FResolvedAddr = resolved;
                FIPAddr = addr;
            } catch (...) {
                FFPort = AFPort;
                throw;
            }
            // Announced to the previous foreign port: the new one is stored below.
            SendForeignPort();
        }
    }
    FFPort = AFPort;
}

bool TOSCServerUDP::SendForeignPort() {
    IPtr<IOSCMethod> m = CreateOSCMethod();
    m->FromFootprint(FPortFootprint);
    m->getParameters(0)->SetAsInt(FLPort);
    return SendMethod(m.get());
}

bool TOSCServerUDP::Send(const TBytes& ABytes) {
    if (FResolvedAddr.empty() || !gModule) return false;
    return gModule->Udp.UDPSend(FResolvedAddr, FLPort, ABytes, FFPort);
}

void TOSCServerUDP::BeforeDestruction() {
    if (!FResolvedAddr.empty() && gModule) gModule->Udp.UnregisterPort(FLPort, FResolvedAddr, this);
    FResolvedAddr.clear();
    FIPAddr = Unset;
    FLPort = FFPort = 0;
    TOSCServerUDPCustom::BeforeDestruction();
}

// ---- TOSCServerMCast

TOSCServerMCast::TOSCServerMCast(TGetServerList AGetter) : TOSCServerUDPCustom(std::move(AGetter)) {
    if (gModule) gModule->Senders.push_back(this);
}

HRESULT TOSCServerMCast::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCServer_MCast>(this, IID, Obj)) return S_OK;
    return TOSCServerUDPCustom::QueryOwnInterface(IID, Obj);
}

void TOSCServerMCast::SetMCast(uint16_t APort, const std::string& AMCastGroup, const std::string& ABoundIP) {
    if (APort == FPort && AMCastGroup == FMCastGroup && ABoundIP == FBoundIP) return;
    CloseSender();
    if (FRegistered && gModule) gModule->MCast.UnregisterPort(FMCastGroup, FPort, this);
    FRegistered = false;
    FPort = APort;
    FMCastGroup = AMCastGroup;
    FBoundIP = ABoundIP;
    if (APort == 0 || AMCastGroup == Unset) return;
    // Configuration errors leave the transport inert (its sends report false), as when it has no
    // group: a multicast transport is an optional extra of a device.
    try {
        const std::string bound = FBoundIP.empty() ? foundation::FirstLocalIPv4Address() : FBoundIP;
        if (!FMCastServer) FMCastServer = platform::NewUdpSocket();
        FMCastServer->SetReuseAddress(true);
        FMCastServer->SetMulticastTTL(1);
        FMCastServer->SetMulticastLoop(false);
        FMCastServer->SetMulticastInterface(bound);
        FMCastServer->Bind(bound, APort);
        Module().MCast.RegisterPort(AMCastGroup, APort, bound, this);
        FRegistered = true;
    } catch (const std::exception&) {
        CloseSender();
    }
}

void TOSCServerMCast::CloseSender() {
    if (FMCastServer) FMCastServer->Close();
}

bool TOSCServerMCast::Send(const TBytes& ABytes) {
    if (!FMCastServer || !FMCastServer->IsOpen()) return false;
    try {
        FMCastServer->SendTo(FMCastGroup, FPort, ABytes.data(), ABytes.size());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TOSCServerMCast::BeforeDestruction() {
    CloseSender();
    if (gModule) {
        if (FRegistered) gModule->MCast.UnregisterPort(FMCastGroup, FPort, this);
        std::erase(gModule->Senders, this);
    }
    FRegistered = false;
    TOSCServerUDPCustom::BeforeDestruction();
}

// ---- TOSCServerUSB

// The read handler the transport sets on its device, recognisable so that the transport takes
// back only its own.
struct TOSCServerUSB::TFrameReader {
    TOSCServerUSB* Owner;
    void operator()(devices::TUSBDevice*, const TBytes& AData, int32_t& ADataRead) const {
        Owner->ReadFrame(AData, ADataRead);
    }
};

HRESULT TOSCServerUSB::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IOSCServer_USB>(this, IID, Obj)) return S_OK;
    if (OfferInterface<devices::IUSBListener>(this, IID, Obj)) return S_OK;
    return TOSCServer::QueryOwnInterface(IID, Obj);
}

uint16_t TOSCServerUSB::GetVID() {
    auto* d = FDevice.get();
    return d ? d->VID() : 0;
}

uint16_t TOSCServerUSB::GetPID() {
    auto* d = FDevice.get();
    return d ? d->PID() : 0;
}

uint32_t TOSCServerUSB::GetUART_BaudRate() {
    auto* ftdi = dynamic_cast<devices::TFTD2XXDev*>(FDevice.get());
    return ftdi ? ftdi->FT_BaudRate() : 0;
}

void TOSCServerUSB::SetUART_BaudRate(uint32_t Value) {
    if (auto* ftdi = dynamic_cast<devices::TFTD2XXDev*>(FDevice.get())) ftdi->SetFT_BaudRate(Value);
}

void TOSCServerUSB::Attach(devices::TUSBDevice* ADevice) {
    FDevice = devices::TUSBDeviceRef(ADevice);
    ADevice->SetFrameStart(SerialFrameStart);
    ADevice->SetOnReadData(TFrameReader{this});
}

void TOSCServerUSB::Detach() {
    if (auto* d = FDevice.get()) {
        const auto* reader = d->OnReadData().target<TFrameReader>();
        if (reader && reader->Owner == this) d->SetOnReadData(nullptr);
    }
    FDevice = {};
}

void TOSCServerUSB::SetSerialNumber(const std::string& Value) {
    if (Value == FSerialNumber) return;
    FSerialNumber = Value;
    Detach();
    if (FListening) devices::TUSBHandler::UnregisterUSBListener(this);
    FListening = false;
    if (auto* d = devices::TUSBHandler::getUSBDevicesSN(Value)) {
        Attach(d);
        devices::TUSBHandler::RegisterUSBListener(d->VID(), d->PID(), this);
        FListening = true;
    }
}

void TOSCServerUSB::DoUSBChanged(devices::TUSBAction AAction, const devices::TUSBDeviceInfo& AInfo) {
    if (AInfo.SerialNumber != FSerialNumber) return;
    if (AAction == devices::uaRemoved) {
        Detach();
    } else if (AInfo.Device && AInfo.Device != FDevice.get()) {
        // A replugged device is a new object: attach to it as SetSerialNumber does.
        Detach();
        Attach(AInfo.Device);
    }
}

void TOSCServerUSB::ReadFrame(const TBytes& AData, int32_t& ADataRead) {
    IPtr<IOSCServer> hold(this);
    TBytes payload;
    const size_t used = SerialDecode(AData.data(), AData.size(), payload);
    ADataRead = int32_t(used);
    if (used && !payload.empty()) ReceiveBytes(payload);
    // A callback may have dropped the last reference: the transport then goes once the device's
    // read loop, which is still calling this handler, has returned.
    const int32_t holders = AddRef();
    Release();
    if (holders <= 2) platform::Post([hold = std::move(hold)] {});
}

bool TOSCServerUSB::Send(const TBytes& ABytes) {
    auto* d = FDevice.get();
    if (!d || !d->IsOpened()) return false;
    d->WriteBytes(SerialEncode(ABytes));
    return true;
}

void TOSCServerUSB::BeforeDestruction() {
    Detach();
    if (FListening) devices::TUSBHandler::UnregisterUSBListener(this);
    FListening = false;
    TOSCServer::BeforeDestruction();
}

// ---- entry points

void InstallOSCServers() {
    if (!gModule) gModule = std::make_unique<TModule>();
    CreateOSCServer = New<TOSCServer>;
    CreateOSCServer_UDP = New<TOSCServerUDP>;
    CreateOSCServer_MCast = New<TOSCServerMCast>;
    CreateOSCServer_USB = New<TOSCServerUSB>;
}

void FinalizeOSCServers() {
    if (!gModule) return;
    for (TOSCServerMCast* s : gModule->Senders)
        s->CloseSender();
    gModule.reset();
}

std::vector<uint16_t> OSCOpenPorts() {
    return gModule ? gModule->Udp.Ports() : std::vector<uint16_t>{};
}

std::vector<std::pair<std::string, uint16_t>> OSCOpenGroups() {
    return gModule ? gModule->MCast.Groups() : std::vector<std::pair<std::string, uint16_t>>{};
}

} // namespace osc
