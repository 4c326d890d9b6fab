// The OSC transports: the base that sends, receives and dispatches; UDP to one device over a local
// port shared with other devices; UDP multicast to a group; a USB serial link in SerialCODEC frames.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "osc/Intf.OSC.h"
#include "platform/Loop.h"
#include "platform/Udp.h"
#include "usb/System.USB.h"

namespace osc {

class TOSCServer : public foundation::TIaAObject, public virtual IOSCServer {
public:
    explicit TOSCServer(TGetServerList AGetter);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    TOSCSendBytes GetOSCOnSendBytes() override { return FOSCSendBytes; }
    void SetOSCOnSendBytes(TOSCSendBytes Value) override { FOSCSendBytes = std::move(Value); }
    bool GetAllowTx() override { return FAllowTx == 0; }
    void AllowTx(bool Allow) override { FAllowTx += Allow ? -1 : 1; }
    uint32_t GetOSCTxDelay() override { return FOSCTxDelay; }
    void SetOSCTxDelay(uint32_t Value) override { FOSCTxDelay = Value; }
    TOSCBeforeSend GetOnOSCBeforeSend() override { return FOnOSCBeforeSend; }
    void SetOnOSCBeforeSend(TOSCBeforeSend Value) override { FOnOSCBeforeSend = std::move(Value); }
    std::string GetOSCServerName() override { return FName; }
    bool SendMethod(IOSCMethod* AMethod) override;
    bool SendBundle(const std::vector<IPtr<IOSCMethod>>& AMethods, uint64_t ATimeTag) override;
    void ReceiveBytes(const TBytes& ABytes) override { ReceiveBytes(ABytes.data(), ABytes.size()); }
    void ReceiveBytes(const uint8_t* ABuffer, size_t ALength) override;
    void Dispatch(IOSCMethod* AMethod) override;
    void AddReceiver(IOSCMethodReceiver* AReceiver) override;
    void RemoveReceiver(IOSCMethodReceiver* AReceiver) override;

    void SetOSCServerName(const std::string& Value) { FName = Value; }

protected:
    // The raw send of each transport; false when the bytes reached nothing. Never raises.
    virtual bool Send(const TBytes& ABytes);
    bool SendBytes(const TBytes& ABytes);
    IOSCServerList* ServerList() const { return FGetterServerList ? FGetterServerList() : nullptr; }
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;
    bool Destroying() const { return FDestroying; }

private:
    void SentLocally(IOSCMethod* AMethod);

    uint32_t FOSCTxDelay = 0;
    TGetServerList FGetterServerList;
    int32_t FAllowTx = 0;
    std::string FName;
    TOSCSendBytes FOSCSendBytes;
    std::vector<IOSCMethodReceiver*> FReceivers;
    bool FDestroying = false;
    TOSCBeforeSend FOnOSCBeforeSend;
};

// Where a datagram came from and on which local port it arrived.
struct TUDPBinding {
    uint16_t LocalPort = 0;
    std::string PeerAddress;
    uint16_t PeerPort = 0;
};

// Receives the datagrams routed to it, on the main thread.
class IUDPListener {
public:
    virtual void UDPRead(const TUDPBinding& ABinding, const uint8_t* AData, size_t ASize) = 0;

protected:
    ~IUDPListener() = default;
};

// Datagrams are decoded and dispatched as they arrive (on the main thread, from the socket's
// hand-over); an idle transport arms no timer. One that arrives while a receiver's callback runs the
// loop in place waits until the datagrams before it are done, so receivers see arrival order.
class TOSCServerUDPCustom : public TOSCServer, public IUDPListener {
public:
    // A receiver held up in such a callback (a modal box) must not let a sender fill memory: past
    // this many waiting datagrams the newest are dropped.
    static constexpr size_t MaxQueued = 4096;

    explicit TOSCServerUDPCustom(TGetServerList AGetter);
    void UDPRead(const TUDPBinding& ABinding, const uint8_t* AData, size_t ASize) override;
    size_t QueuedCount() const { return FDispatchMsgList.size(); }

protected:
    void BeforeDestruction() override;

private:
    void DispatchQueued();
    std::deque<TBytes> FDispatchMsgList;
    bool FDispatching = false;
};

class TOSCServerUDP : public TOSCServerUDPCustom, public virtual IOSCServer_UDP {
public:
    explicit TOSCServerUDP(TGetServerList AGetter) : TOSCServerUDPCustom(std::move(AGetter)) {}

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    uint16_t GetFPort() override { return FFPort; }
    uint16_t GetLPort() override { return FLPort; }
    void SetFPort(uint16_t Value) override;
    void SetLPort(uint16_t Value) override;
    std::string GetIPAddr() override { return FIPAddr; }
    void SetIPAddr(const std::string& Value) override;
    bool SendForeignPort() override;
    void SetUDP(uint16_t ALPort, uint16_t AFPort, const std::string& AIPAddr) override;

protected:
    bool Send(const TBytes& ABytes) override;
    void BeforeDestruction() override;

private:
    uint16_t FFPort = 0;
    uint16_t FLPort = 8000;
    std::string FIPAddr = "0.0.0.0";
    std::string FResolvedAddr; // what the listener is keyed by and datagrams go to; empty: unregistered
};

class TOSCServerMCast : public TOSCServerUDPCustom, public virtual IOSCServer_MCast {
public:
    explicit TOSCServerMCast(TGetServerList AGetter);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    std::string GetMCastGroup() override { return FMCastGroup; }
    uint16_t GetPort() override { return FPort; }
    void SetMCastGroup(const std::string& Value) override { SetMCast(FPort, Value, FBoundIP); }
    void SetPort(uint16_t Value) override { SetMCast(Value, FMCastGroup, FBoundIP); }
    std::string GetBoundIP() override { return FBoundIP; }
    void SetBoundIP(const std::string& Value) override { SetMCast(FPort, FMCastGroup, Value); }
    virtual void SetMCast(uint16_t APort, const std::string& AMCastGroup, const std::string& ABoundIP);

    // Closes the sender; FinalizeOSCServers uses it.
    void CloseSender();

protected:
    bool Send(const TBytes& ABytes) override;
    void BeforeDestruction() override;

private:
    std::string FMCastGroup = "0.0.0.0";
    uint16_t FPort = 0;
    std::string FBoundIP;
    std::unique_ptr<platform::IUdpSocket> FMCastServer;
    bool FRegistered = false;
};

class TOSCServerUSB : public TOSCServer, public virtual IOSCServer_USB, public virtual devices::IUSBListener {
public:
    explicit TOSCServerUSB(TGetServerList AGetter) : TOSCServer(std::move(AGetter)) {}

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;
    uint16_t GetVID() override;
    uint16_t GetPID() override;
    std::string GetSerialNumber() override { return FSerialNumber; }
    void SetSerialNumber(const std::string& Value) override;
    uint32_t GetUART_BaudRate() override;
    void SetUART_BaudRate(uint32_t Value) override;
    void DoUSBChanged(devices::TUSBAction AAction, const devices::TUSBDeviceInfo& AInfo) override;

protected:
    bool Send(const TBytes& ABytes) override;
    void BeforeDestruction() override;

private:
    struct TFrameReader;
    void Attach(devices::TUSBDevice* ADevice);
    void Detach();
    void ReadFrame(const TBytes& AData, int32_t& ADataRead);

    devices::TUSBDeviceRef FDevice;
    std::string FSerialNumber;
    bool FListening = false;
};

// The foreign-port announcement a UDP transport sends: the local port the device answers to.
extern const TOSCMethodFootprint FPortFootprint;

// Sets the CreateOSCServer entry points and opens the port registries; FinalizeOSCServers closes
// every socket (the programs call it before their loop goes), after which unregistering does
// nothing and registering raises.
void InstallOSCServers();
void FinalizeOSCServers();

// The shared sockets, for tests: the local ports with a socket, and the multicast (group, port)
// pairs with a receiving socket.
std::vector<uint16_t> OSCOpenPorts();
std::vector<std::pair<std::string, uint16_t>> OSCOpenGroups();

} // namespace osc
