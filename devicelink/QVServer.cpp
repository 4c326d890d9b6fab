/*
 * Finds the older controllers over UDP and keeps the devices it finds. TQVMEthernetServer binds
 * one broadcast socket per local address and hands each datagram to
 * TTarvexServer::DatagramReceived, along with the physical address of the listed device that uses
 * the sender's IP. Reply Discover packets wait in a capped queue that CheckerTimer drains one per
 * tick. Each reply makes or refreshes a device through recibeRespuestaDiscover, and that device's
 * events are then hooked to the server's own. Other packets go straight to the matching device.
 * The server is a single process-wide instance reached through TarvexServer, and
 * InstallLegacyDiscovery wires its new and removed devices into the device server.
 */
#include "devicelink/QVServer.h"

#include <algorithm>

#include "devicelink/PX20_40.h"
#include "devicelink/Strata_Old.h"
#include "devicelink/funcionesRed.h"
#include "foundation/Exceptions.h"

namespace devicelink {

namespace {

// These are the command words of a Discover request and of a controller's reply. DatagramReceived
// reads the same word to tell replies apart from requests that other hosts send.
constexpr uint16_t cmdDiscover = 2, cmdReplyDiscover = 3;
constexpr uint16_t DiscoverVersion = 9;
const std::string BroadcastAddress = "255.255.255.255";

// This is the one live server. The constructor refuses a second one while this is set, and the
// destructor clears it only if it still points at that server.
TTarvexServer* gServer = nullptr;

// Adds a factory for device class T to the registry under T::Tipo, so that CreateFromType can
// build it from the type number a reply carries.
template <class T> void RegisterClass() {
    TQVDeviceClass c;
    c.Tipo = T::Tipo;
    c.Create = [](const std::string& APhysicalAddr) {
        return IPtr<TQVDevice>(foundation::Make<T>(APhysicalAddr));
    };
    c.Name = T::DevName;
    TQVDeviceClassList::Register(std::move(c));
}

} // namespace

TTarvexServer* TarvexServer() {
    return gServer;
}

// ---- TQVMEthernetServer

TQVMEthernetServer::TQVMEthernetServer(TTarvexServer& AServer) : TQVMediaServer(AServer) {
    std::vector<std::string> addresses;
    try {
        // The address source is a function pointer that may be unset. In that case the list stays
        // empty and no socket is bound.
        if (platform::LocalIPv4Addresses) addresses = platform::LocalIPv4Addresses();
    } catch (...) {
        // No addresses, no discovery: the transport stays silent.
    }
    SetOwnAddresses({addresses.begin(), addresses.end()});
    // Every address is first tried on port 1000, all or none. If any address refuses, everything
    // is rebound on system-chosen ports, keeping only the addresses that succeed there.
    if (!BindAll(addresses, DevicePort, true)) BindAll(addresses, 0, false);
}

TQVMEthernetServer::~TQVMEthernetServer() {
    for (auto& b : fBindings)
        b.Socket->Close();
}

bool TQVMEthernetServer::BindAll(const std::vector<std::string>& AAddresses, uint16_t APort,
                                 bool AAllOrNothing) {
    // Earlier bindings are closed and dropped first, so the fallback call starts from none.
    for (auto& b : fBindings)
        b.Socket->Close();
    fBindings.clear();
    if (!platform::NewUdpSocket) return false;
    for (const auto& address : AAddresses) {
        try {
            TBinding b{address, platform::NewUdpSocket()};
            b.Socket->SetBroadcast(true);
            b.Socket->OnReceive = [this](const platform::TUdpDatagram& d) { Received(d); };
            b.Socket->Bind(address, APort);
            fBindings.push_back(std::move(b));
        } catch (...) {
            // In all-or-nothing mode, one failed address undoes the bindings already made.
            // Otherwise the failed address is skipped and the loop goes on.
            if (AAllOrNothing) {
                for (auto& open : fBindings)
                    open.Socket->Close();
                fBindings.clear();
                return false;
            }
        }
    }
    return true;
}

void TQVMEthernetServer::BroadCast(const TBytes& AData) {
    for (auto& b : fBindings) {
        if (!b.Socket->IsOpen()) continue;
        try {
            b.Socket->SendTo(BroadcastAddress, DevicePort, AData.data(), AData.size());
        } catch (...) {
            // One interface that cannot send keeps no other from it.
        }
    }
}

std::vector<std::string> TQVMEthernetServer::BoundAddresses() const {
    std::vector<std::string> out;
    for (const auto& b : fBindings)
        if (b.Socket->IsOpen()) out.push_back(b.Address);
    return out;
}

uint16_t TQVMEthernetServer::PortOf(const std::string& AAddress) const {
    for (const auto& b : fBindings)
        if (b.Address == AAddress && b.Socket->IsOpen()) return b.Socket->LocalPort();
    return 0;
}

void TQVMEthernetServer::Received(const platform::TUdpDatagram& ADatagram) {
    // Our own broadcasts come back to us.
    if (IsOwnAddress(ADatagram.FromAddress)) return;
    // The sender's IP becomes a listed device's physical address, or an empty string for an
    // unknown sender. Replies from unknown senders still reach the discovery queue.
    fServer.DatagramReceived(fServer.PhyAddrOfIP(ADatagram.FromAddress), ADatagram.Data);
}

// ---- TMediaServersList

TMediaServersList::TMediaServersList(TTarvexServer& AServer) : fServer(AServer) {
    Add<TQVMEthernetServer>();
}

void TMediaServersList::BroadCast(const TBytes& AData) {
    for (auto& m : fList)
        m->BroadCast(AData);
}

TQVMediaServer* TMediaServersList::getMediaServers(int AIndex) const {
    // Null for an index outside the list.
    return AIndex >= 0 && size_t(AIndex) < fList.size() ? fList[size_t(AIndex)].get() : nullptr;
}

// ---- TQVDeviceList

void TQVDeviceList::Add(IPtr<TQVDevice> ADevice) {
    std::lock_guard g(FLock);
    FItems.push_back(std::move(ADevice));
}

void TQVDeviceList::Clear() {
    // The devices leave the list under the lock but are released when gone goes out of scope,
    // after the lock is freed. This way a device's teardown never runs with the list locked.
    std::vector<IPtr<TQVDevice>> gone;
    {
        std::lock_guard g(FLock);
        gone.swap(FItems);
    }
}

IPtr<TQVDevice> TQVDeviceList::Delete(int AIndex) {
    std::lock_guard g(FLock);
    if (AIndex < 0 || size_t(AIndex) >= FItems.size()) return {};
    // Hands the device to the caller, who decides when it is released. The destructor relies on
    // this to clear a device's callbacks before letting it go.
    IPtr<TQVDevice> d = std::move(FItems[size_t(AIndex)]);
    FItems.erase(FItems.begin() + AIndex);
    return d;
}

bool TQVDeviceList::Extract(TQVDevice* AItem) {
    IPtr<TQVDevice> gone; // freed outside the lock
    std::lock_guard g(FLock);
    auto it = std::find_if(FItems.begin(), FItems.end(),
                           [&](const IPtr<TQVDevice>& d) { return d.get() == AItem; });
    if (it == FItems.end()) return false;
    gone = std::move(*it);
    FItems.erase(it);
    return true;
}

int TQVDeviceList::GetCount() const {
    std::lock_guard g(FLock);
    return int(FItems.size());
}

IPtr<TQVDevice> TQVDeviceList::GetItem(int AIndex) const {
    std::lock_guard g(FLock);
    return AIndex >= 0 && size_t(AIndex) < FItems.size() ? FItems[size_t(AIndex)] : IPtr<TQVDevice>();
}

IPtr<TQVDevice> TQVDeviceList::GetItemPhy(const std::string& APhyAddr) const {
    std::lock_guard g(FLock);
    for (const auto& d : FItems)
        if (d->PhyAddr() == APhyAddr) return d;
    return {};
}

int TQVDeviceList::IndexByPhyAddr(const std::string& APhyAddr) const {
    std::lock_guard g(FLock);
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->PhyAddr() == APhyAddr) return int(i);
    return -1;
}

int TQVDeviceList::IndexOf(TQVDevice* ADevice) const {
    std::lock_guard g(FLock);
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == ADevice) return int(i);
    return -1;
}

void TQVDeviceList::SetItem(int AIndex, IPtr<TQVDevice> ADevice) {
    // Declared before the lock guard, so the replaced device is released only after the lock is.
    IPtr<TQVDevice> old;
    std::lock_guard g(FLock);
    if (AIndex < 0 || size_t(AIndex) >= FItems.size()) return;
    old = std::move(FItems[size_t(AIndex)]);
    FItems[size_t(AIndex)] = std::move(ADevice);
}

std::string TQVDeviceList::PhyAddrOfIP(const std::string& AIP) const {
    std::lock_guard g(FLock);
    std::string phy;
    for (const auto& d : FItems)
        if (auto* e = dynamic_cast<TQVEthernetDevice*>(d.get()); e && e->IPAddr() == AIP) phy = d->PhyAddr();
    return phy;
}

// ---- TTarvexServer

TTarvexServer::TTarvexServer() : fMediaServers(*this) {
    if (gServer) throw foundation::Exception("A legacy discovery server exists already");
    gServer = this;
    fCheckerTimer.OnTimer = [this] { CheckerTimer(); };
}

TTarvexServer::~TTarvexServer() {
    // Set first so that a reply still handled during teardown makes no new device.
    fDestroying = true;
    // Handlers are cleared before the devices go, so no removal or disconnection raised during
    // teardown reaches the owner.
    OnConnected = nullptr;
    OnDisconnected = nullptr;
    OnDeviceNotify = nullptr;
    fCheckerTimer.SetEnabled(false);
    FHelpers.clear();
    // Devices are taken out from the end and their callbacks cleared, because the lambdas Hook set
    // capture this server. Removal here is not announced.
    for (int i = fDevicesList.GetCount() - 1; i >= 0; --i) {
        IPtr<TQVDevice> d = fDevicesList.Delete(i);
        if (!d) continue;
        d->OnConnected = nullptr;
        d->OnDisconnected = nullptr;
        d->OnDeviceNotify = nullptr;
    }
    // The media servers go after the devices, since their sockets' receive callbacks also capture
    // this server.
    fMediaServers.Clear();
    fIncomingPacketsList.Clear();
    if (gServer == this) gServer = nullptr;
}

void TTarvexServer::SendDiscover() {
    if (DeviceUpdating()) return;
    // Walks from the end because RemoveListed shrinks the list. Each device no longer connected is
    // announced as removed and dropped before the new pass can list it again.
    for (int i = fDevicesList.GetCount() - 1; i >= 0; --i) {
        IPtr<TQVDevice> d = fDevicesList.GetItem(i);
        if (d && !d->IsConnected()) RemoveListed(d.get());
    }
    pkt_peticionDiscover p;
    p.prot = ProtocolMark;
    p.vProt = DiscoverVersion;
    p.orden = cmdDiscover;
    TBytes big, little;
    p.SaveToStream(big, foundation::enBigEndian);
    p.SaveToStream(little, foundation::enLittleEndian);
    fMediaServers.BroadCast(big);
    fMediaServers.BroadCast(little);
}

void TTarvexServer::DatagramReceived(const std::string& APhyAddr, const TBytes& AData) {
    // At least eight bytes are needed so that the mark in bytes 0 and 1 and the command in bytes 4
    // and 5 can be read.
    if (AData.size() < 8) return;
    uint16_t orden;
    // The two marks are byte swaps of each other and pick the command's byte order. With bytes 4
    // and 5 holding 03 00, the first mark reads 3; with 00 03, the second mark reads 3.
    if (AData[0] == 0x42 && AData[1] == 0x45)
        orden = uint16_t(AData[5] << 8 | AData[4]);
    else if (AData[0] == 0x45 && AData[1] == 0x42)
        orden = uint16_t(AData[4] << 8 | AData[5]);
    else
        return;
    if (orden == cmdReplyDiscover) {
        // Past the cap the reply is dropped: the controller answers the next pass again.
        if (fIncomingPacketsList.Add(AData) && !fCheckerTimer.GetEnabled()) fCheckerTimer.SetEnabled(true);
        return;
    }
    if (orden == cmdDiscover || APhyAddr.empty()) return; // another host looking for controllers
    if (auto d = fDevicesList.GetItemPhy(APhyAddr)) d->RecibeDatos(AData);
}

void TTarvexServer::CheckerTimer() {
    // One reply is handled per tick: the oldest waiting reply is taken and removed.
    const TBytes datagram = fIncomingPacketsList.getData(0);
    fIncomingPacketsList.Delete(0);
    // Runs only while replies wait: an idle server arms no timer.
    if (fIncomingPacketsList.Count() == 0) fCheckerTimer.SetEnabled(false);
    // An empty block is skipped.
    if (datagram.empty()) return;
    try {
        auto packet = PacketFromBytes(datagram);
        auto* reply = dynamic_cast<pkt_respuestaDiscover*>(packet.get());
        // A packet that parses into anything other than a Reply Discover is dropped.
        if (!reply) return;
        bool isNew = false;
        IPtr<TQVDevice> device(recibeRespuestaDiscover(*reply, reply->vProt, isNew));
        // A refresh is announced as well as a new device. The handler InstallLegacyDiscovery sets
        // acts only on new and removed devices.
        if (device && OnDeviceNotify) OnDeviceNotify(device.get(), isNew ? deNewDevice : deRefresh);
    } catch (...) {
        // A reply that cannot be taken is dropped like one that never arrived.
    }
}

TQVDevice* TTarvexServer::recibeRespuestaDiscover(const pkt_respuestaDiscover& pak, uint16_t,
                                                  bool& isNewDevice) {
    isNewDevice = false;
    if (fDestroying) return nullptr;
    const std::string ip = LongWordToIPStr(pak.dispIP);
    // The MAC bytes joined with dashes form the physical address the list is keyed by.
    const std::string phy = MACBytesToStr(pak.dispMAC.data(), pak.dispMAC.size(), "-");
    IPtr<TQVDevice> device = fDevicesList.GetItemPhy(phy);
    if (!device) {
        // Discovery is paused while an update runs: a reply from before it that is still waiting
        // makes no device (the next pass lists the controller). The updated controller's own late
        // reply would list its old self again, under the serial number its new firmware announces,
        // and its return would be taken for that old device's.
        if (DeviceUpdating()) return nullptr;
        // The cap counts listed devices, so only a new controller is turned away. A known one is
        // still refreshed below.
        if (fDevicesList.GetCount() >= MaxDevices) return nullptr;
        device = CreateFromType(phy, pak.dispType);
        if (!device) return nullptr;
        isNewDevice = true;
        fDevicesList.Add(device);
    }
    // Hooking again on every reply replaces the device's callbacks with equivalent ones.
    Hook(device.get());
    // For an Ethernet device this also sets its IP to the reply's address. PhyAddrOfIP then uses
    // that IP to route the device's later datagrams to it.
    device->UpdateFromDiscover(pak, ip);
    return device.get();
}

void TTarvexServer::Hook(TQVDevice* ADevice) {
    ADevice->OnConnected = [this](TQVClient* ASender) {
        if (OnConnected) OnConnected(ASender);
    };
    // The disconnection flag is dropped; the server's handler receives only the device.
    ADevice->OnDisconnected = [this](TQVClient* ASender, bool) {
        if (OnDisconnected) OnDisconnected(ASender);
    };
    ADevice->OnDeviceNotify = [this](TQVClient* ASender, TQVDeviceEvent AEvent) {
        DeviceNotified(ASender, AEvent);
    };
}

void TTarvexServer::DeviceNotified(TQVClient* ASender, TQVDeviceEvent AEvent) {
    auto* device = dynamic_cast<TQVDevice*>(ASender);
    if (!device) return;
    // Removal goes through RemoveListed, which announces it itself, so it is not forwarded a
    // second time.
    if (AEvent == deRemovedDevice) {
        RemoveListed(device);
        return;
    }
    if (OnDeviceNotify) OnDeviceNotify(ASender, AEvent);
}

void TTarvexServer::RemoveListed(TQVDevice* ADevice) {
    // A device that is no longer listed has been announced already.
    if (fDevicesList.IndexOf(ADevice) < 0) return;
    // Holds a reference so the handler cannot free the device before Extract runs.
    IPtr<TQVDevice> keep(ADevice);
    if (OnDeviceNotify) OnDeviceNotify(ADevice, deRemovedDevice);
    // The handler may have run the loop in place; the device is looked up again.
    fDevicesList.Extract(ADevice);
}

void TTarvexServer::AddHelper(std::unique_ptr<TQVDEvice_PX_Old_Update_Helper> AHelper) {
    // Finished helpers are freed whenever a new one arrives, so they do not pile up.
    DropDoneHelpers();
    if (AHelper) FHelpers.push_back(std::move(AHelper));
}

void TTarvexServer::DropDoneHelpers() {
    std::erase_if(FHelpers, [](const auto& h) { return h->Done(); });
}

// ---- Start hook

void InstallLegacyDiscovery() {
    // The class registry starts from empty, so a repeated install does not register the classes
    // twice.
    TQVDeviceClassList::Clear();
    RegisterClass<TQVDevice_PX20E>();
    RegisterClass<TQVDevice_PX20R>();
    RegisterClass<TQVDevice_PX30>();
    RegisterClass<TQVDevice_PX40>();
    RegisterClass<TQVDevice_Strata>();
    RegisterClass<TQVDevice_Strata8>();
    // Each start builds a fresh server. Its constructor raises while another server is alive, so
    // the previous one must be destroyed first.
    devices::TQV_Server::StartHook =
        [](devices::TQV_Server& AOwner) -> std::unique_ptr<devices::TQVDeprecatedServer> {
        auto server = std::make_unique<TTarvexServer>();
        devices::TQV_Server* owner = &AOwner;
        // The device server learns of each new device and each removal. RemoveListed reports a
        // removal while the device is still listed and held.
        server->OnDeviceNotify = [owner](TQVClient* ASender, TQVDeviceEvent AEvent) {
            auto* device = dynamic_cast<TQVDevice*>(ASender);
            if (!device) return;
            if (AEvent == deNewDevice)
                owner->AddDevice(device);
            else if (AEvent == deRemovedDevice)
                owner->RemoveDevice(device);
        };
        return server;
    };
}

void FinalizeLegacyDiscovery() {
    // Counterpart of InstallLegacyDiscovery; it leaves any running server untouched.
    devices::TQV_Server::StartHook = nullptr;
    TQVDeviceClassList::Clear();
}

} // namespace devicelink
