// Discovery of the older controllers: the Discover packet broadcast from every local IPv4 address
// on port 1000, each Reply Discover turned into a device object of its class, the list of known
// devices, and the routing of what devices send to the discovery port. Started by the device
// server's start hook, which InstallLegacyDiscovery sets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/QVEthernetDevice.h"
#include "devices/QV.Server.h"
#include "platform/Loop.h"

namespace devicelink {

class TTarvexServer;

// A transport discovery runs on.
class TQVMediaServer {
public:
    explicit TQVMediaServer(TTarvexServer& AServer) : fServer(AServer) {}
    virtual ~TQVMediaServer() = default;
    TQVMediaServer(const TQVMediaServer&) = delete;
    TQVMediaServer& operator=(const TQVMediaServer&) = delete;
    virtual std::string Media() = 0;
    virtual void BroadCast(const TBytes&) {}

protected:
    TTarvexServer& fServer;
};

// One socket per local IPv4 address, bound to it on port 1000 with broadcast on; when port 1000
// cannot be had (it needs root or CAP_NET_BIND_SERVICE, or another program holds it) every
// binding takes a port of the system's choice instead. Controllers answer the port they were
// asked from. Datagrams arrive on the main thread.
class TQVMEthernetServer : public TQVMediaServer {
public:
    explicit TQVMEthernetServer(TTarvexServer& AServer);
    ~TQVMEthernetServer() override;
    std::string Media() override { return "Ethernet"; }
    // To 255.255.255.255:1000 from every open binding; one that fails leaves the others sending.
    void BroadCast(const TBytes& AData) override;

    // The open bindings' addresses, and the port of the one on AAddress (0 when there is none).
    std::vector<std::string> BoundAddresses() const;
    uint16_t PortOf(const std::string& AAddress) const;

private:
    struct TBinding {
        std::string Address;
        std::unique_ptr<platform::IUdpSocket> Socket;
    };
    bool BindAll(const std::vector<std::string>& AAddresses, uint16_t APort, bool AAllOrNothing);
    void Received(const platform::TUdpDatagram& ADatagram);
    std::vector<TBinding> fBindings;
};

class TMediaServersList {
public:
    explicit TMediaServersList(TTarvexServer& AServer);
    template <class T> T& Add() {
        auto m = std::make_unique<T>(fServer);
        T& ref = *m;
        fList.push_back(std::move(m));
        return ref;
    }
    void BroadCast(const TBytes& AData);
    TQVMediaServer* getMediaServers(int AIndex) const;
    int Count() const { return int(fList.size()); }
    void Clear() { fList.clear(); }

private:
    TTarvexServer& fServer;
    std::vector<std::unique_ptr<TQVMediaServer>> fList;
};

// The known devices, identified by their physical address.
class TQVDeviceList {
public:
    void Add(IPtr<TQVDevice> ADevice);
    void Clear();
    IPtr<TQVDevice> Delete(int AIndex);
    bool Extract(TQVDevice* AItem);
    int GetCount() const;
    IPtr<TQVDevice> GetItem(int AIndex) const; // none out of range
    IPtr<TQVDevice> GetItemPhy(const std::string& APhyAddr) const;
    int IndexByPhyAddr(const std::string& APhyAddr) const;
    int IndexOf(TQVDevice* ADevice) const;
    void SetItem(int AIndex, IPtr<TQVDevice> ADevice);
    // The physical address of the last Ethernet device with that IP address, or empty.
    std::string PhyAddrOfIP(const std::string& AIP) const;

private:
    mutable std::mutex FLock;
    std::vector<IPtr<TQVDevice>> FItems;
};

class TQVDEvice_PX_Old_Update_Helper;

class TTarvexServer : public devices::TQVDeprecatedServer {
public:
    // Forged replies must not cost the program a device object (a socket and two threads) each.
    static constexpr int MaxWaitingReplies = 1024;
    static constexpr int MaxDevices = 256;
    static constexpr int CheckerInterval = 1;

    // Raises when another server exists.
    TTarvexServer();
    ~TTarvexServer() override;
    TTarvexServer(const TTarvexServer&) = delete;
    TTarvexServer& operator=(const TTarvexServer&) = delete;

    // One discovery pass: devices that left are dropped, then the Discover goes out big-endian and
    // then little-endian from every binding. Nothing while an update runs.
    void SendDiscover() override;
    void BeginDeviceUpdate() { ++FDeviceUpdating; }
    void EndDeviceUpdate() {
        if (FDeviceUpdating > 0) --FDeviceUpdating;
    }
    bool DeviceUpdating() const { return FDeviceUpdating > 0; }

    // The device that sent a reply, found or made (isNewDevice) and updated from it; none for a
    // type no class is registered for, or when the list is full.
    TQVDevice* recibeRespuestaDiscover(const pkt_respuestaDiscover& pak, uint16_t vProt, bool& isNewDevice);
    IPtr<TQVDevice> getDevice(int AIndex) const { return fDevicesList.GetItem(AIndex); }
    IPtr<TQVDevice> getDeviceByPhyAddr(const std::string& APhyAddr) const {
        return fDevicesList.GetItemPhy(APhyAddr);
    }
    int DevicesCount() const { return fDevicesList.GetCount(); }
    // Replies waiting for the checker.
    int WaitingReplies() const { return fIncomingPacketsList.Count(); }
    TMediaServersList& MediaServers() { return fMediaServers; }

    // A datagram to the discovery port from the device with APhyAddr (empty: none known).
    void DatagramReceived(const std::string& APhyAddr, const TBytes& AData);
    std::string PhyAddrOfIP(const std::string& AIP) const { return fDevicesList.PhyAddrOfIP(AIP); }

    // Takes over a reboot helper; it lives until it is done or the server goes.
    void AddHelper(std::unique_ptr<TQVDEvice_PX_Old_Update_Helper> AHelper);
    void DropDoneHelpers();
    int HelpersCount() const { return int(FHelpers.size()); }

    TDeviceNotifyEvent OnConnected;
    TDeviceNotifyEvent OnDisconnected;
    TUpdatedDeviceEvent OnDeviceNotify;

private:
    void CheckerTimer();
    void Hook(TQVDevice* ADevice);
    void DeviceNotified(TQVClient* ASender, TQVDeviceEvent AEvent);
    // Announces the device removed, then takes it out of the list; nothing if it is not listed.
    void RemoveListed(TQVDevice* ADevice);

    int FDeviceUpdating = 0;
    bool fDestroying = false;
    TMediaServersList fMediaServers;
    TQVTxRxThreadList fIncomingPacketsList{size_t(MaxWaitingReplies)};
    platform::TTimer fCheckerTimer{CheckerInterval};
    TQVDeviceList fDevicesList;
    std::vector<std::unique_ptr<TQVDEvice_PX_Old_Update_Helper>> FHelpers;
};

// The process-wide server, or none.
TTarvexServer* TarvexServer();

// Registers the device classes and sets the device server's start hook: switching discovery on
// starts a TTarvexServer whose new devices join the device server and whose gone devices leave it.
void InstallLegacyDiscovery();
void FinalizeLegacyDiscovery();

} // namespace devicelink
