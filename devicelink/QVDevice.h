// The older controllers as devices: TQVDevice puts a controller's identity, name, group, password
// flags and memory state on the link client and answers the device interface for it, so that the
// device server lists it beside the PX-series devices; its update moves the controller to the OSC
// firmware. The registry of the device classes, by the type code a controller reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devicelink/QVClient.h"
#include "devices/Intf.QV.h"

namespace devicelink {

using devices::IDevice;
using devices::IQV_Media_Intf;
using devices::TDeviceState;
using devices::TQVDeviceType;
using devices::TStringPair;
using devices::TStringsData;
using foundation::HRESULT;
using foundation::IMsgServer;
using foundation::IPtr;
using foundation::TGUID;
using namespace foundation::literals;

// Answered only by the older controllers' device objects: a controller that comes back with the
// OSC firmware has the same serial number, and whoever waits for it must not take the old object.
struct ILegacyDevice : virtual foundation::IInterface {
    static constexpr TGUID IID = "{8D1F5C2A-3E47-4B90-A6C1-52D7E90B4F13}"_guid;
};

inline constexpr const char* LegacyVAppCurrent = "9.35.0";
inline constexpr const char* DefaultGroupText = "Default Group";
inline constexpr const char* NoGroupText = "No Group";
// The most the update waits for a controller to come back with the OSC firmware.
inline constexpr int OSCReturnLimitDefaultMs = 120000;
inline constexpr const char* OSCNotBackText =
    "The device did not come back with its new firmware. Turn it off and on again: once it is listed "
    "again, update it from the devices list.";
// A firmware file the update cannot use; %s is the file's name.
inline constexpr const char* UpdateFileBadText = "Update File not found or corrupted: %s";

class TQVDevice : public TQVClient, public virtual IDevice, public virtual ILegacyDevice {
public:
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IDevice
    IPtr<IMsgServer> MsgServer() override { return FMsgServer; }
    std::string GetName() override { return fInfo; }
    void SetName(const std::string& Value) override;
    double GetTimeStamp() override { return TimeStamp(); }
    void SetTimeStamp(double Value) override { TQVClient::SetTimeStamp(Value); }
    std::string GetNameType() override { return getDevName(); }
    std::string GetGroup() override { return fGrupo; }
    void SetGroup(const std::string& Value) override;
    void AllowTx(bool) override {}
    bool TxAllowed() override { return true; }
    std::string GetSerialNumber() override { return fPhysicalAddr; }
    void SetPassword(int32_t APassword, int32_t APassFlags) override;
    uint32_t GetPasswordFlags() override { return fpassWordFlags; }
    void SetPasswordFlags(uint32_t AFlags) override;
    void SetOptions(uint32_t AOptions) override;
    uint32_t GetOptions() override { return FOptions; }
    uint8_t GetVHardware() override { return vHardware(); }
    uint16_t GetVProt() override { return vProt(); }
    uint16_t GetVBoot() override { return vBoot(); }
    std::string GetVApp() override { return std::to_string(vDisp()) + ".0.0"; }
    std::string GetVAppCurrent() override { return LegacyVAppCurrent; }
    void Reserved() override {}
    TQVDeviceType DevType() override { return TQVDeviceType(getTipo()); }
    int32_t GetMemoryState() override { return mInv; }
    bool Connect() override { return TQVClient::Connect(); }
    void Disconnect() override { TQVClient::Disconnect(); }
    bool CanReachDevice() override = 0; // the transport's
    void Update() override;
    void UpdateContinueFromOldQVDevice() override {}
    void Restart() override { ResetDevice(); }
    void DeviceSeen() override {}
    bool IsUpdated() override { return NotUpdated() == 0; }
    bool IsBeingUpdated() override { return FIsUpdating; }
    bool IsRebooting() override { return false; }
    bool IsConnectable() override { return CanReachDevice() && !yaConectado && NotUpdated() == 0; }
    bool IsConnectedElsewhere() override { return yaConectado; }
    bool IsNotResponding() override { return fNotResponding; }
    bool IsConnected() override { return TQVClient::IsConnected(); }
    TDeviceState State() override;
    int32_t GetStringsCount() override { return 0; }
    TStringPair getStringsPair(int32_t) override { return {}; }
    std::string getStringsValue(const std::string&) override { return {}; }
    void RefreshFromNetwork(const TStringsData&) override {}
    void Synchronize(devices::TSynchronizationOption) override {}
    int32_t GetHW_IntfCount() override { return 1; }
    IPtr<IQV_Media_Intf> getHwIntf(int32_t) override { return FDevMedia; }
    IPtr<IQV_Media_Intf> getHwIntfByMedia(const std::string& AMediaName) override;
    void AddHwIntf(IQV_Media_Intf*) override {}

    void UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const std::string& ALogicalAddr) override;

    const std::string& PhyAddr() const { return fPhysicalAddr; }
    bool NotResponding() const { return fNotResponding; }
    int32_t EditingPreset() const { return fEditingConfig; }
    uint8_t MemoryState() const { return mInv; }
    bool PrimeraVez() const { return primeraVez; }
    // The device may be connected: its memory is valid and its firmware is the one this program knows.
    bool Conectable() { return mInv == 0 && NotUpdated() == 0; }

    virtual std::string getDevName() { return "UNKNOWN DEVICE"; }
    virtual std::string getMedia() { return {}; }
    virtual uint16_t getTipo() { return 1; }
    virtual void drawIcon() {}
    virtual std::string GetCustomInfo(const std::string& ASeparator);

    // Whether the last update sent the whole legacy firmware (the controller then restarted).
    bool LastTransferCompleted() const { return FTransferCompleted; }

    // The device announces itself removed and is no longer listed; it goes with the last reference.
    void Discard();

    // Waits, the loop running in place, for the device server to list an OSC device with serial
    // number APhyAddr, at most OSCReturnLimitMs and until the progress window interrupts; then
    // continues the update on it. Whether it came back. Nothing when the limit is 0.
    static bool StartOSCUpdate(const std::string& APhyAddr);
    static inline int OSCReturnLimitMs = OSCReturnLimitDefaultMs;

protected:
    explicit TQVDevice(std::string APhysicalAddr);
    ~TQVDevice() override;
    void AfterConstructionSafe() override;

    void DoDisconnected(bool AForced) override;
    void DoPacketReceived(pkt_postCabecera& APacket, const TBytes& AData) override;
    // True cancels the update.
    virtual bool ConfirmUpdate() { return false; }
    // The legacy firmware transfer; true when it did not complete.
    virtual bool DoUpdate();
    // The name of the device's own updater file ("updater18.dest", "updater5_2.dest").
    std::string OwnUpdaterFile();

    std::string fPhysicalAddr;
    std::string fInfo;
    std::string fGrupo;
    bool fNotResponding = false;
    uint32_t fpassWordFlags = 0;
    int32_t fEditingConfig = -1;
    IPtr<IMsgServer> FMsgServer;
    bool FIsUpdating = false;
    uint32_t FOptions = 0;
    IPtr<IQV_Media_Intf> FDevMedia;
    uint8_t mInv = 0;
    bool primeraVez = false;
    bool yaConectado = false;
    bool FTransferCompleted = false;

private:
    void Publish(const TGUID& AType, const foundation::TMsgParams& AParams);
    // Sends a "Change Dev Info": 1 the name, 2 the group.
    void SendInfo(uint32_t ATipoInfo, const std::string& AName, const std::string& AGroup);
};

// The registered device classes, in order: the first whose type code is the low byte of what a
// controller reports makes its device object.
struct TQVDeviceClass {
    uint16_t Tipo = 0;
    std::string Name;
    std::function<IPtr<TQVDevice>(const std::string& APhysicalAddr)> Create;
};

class TQVDeviceClassList {
public:
    static void Register(TQVDeviceClass AClass);
    static void Clear();
    static const std::vector<TQVDeviceClass>& Classes();
};

// The device object of the first registered class for the low byte of subTypeDevice; none when no
// class is registered for it.
IPtr<TQVDevice> CreateFromType(const std::string& APhysicalAddr, uint16_t subTypeDevice);

} // namespace devicelink
