// The device framework's interfaces and shared records: the device with its state set, the media
// through which devices are reached, and the entry points of the device-type registry.
#pragma once

#include "foundation/EntryPoint.h"
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Intf.Messages.h"
#include "foundation/IntfClasses.h"
#include "osc/Intf.OSC.h"

namespace devices {

using foundation::IInterface;
using foundation::IMsgServer;
using foundation::IPtr;
using foundation::TGUID;
using namespace foundation::literals;

// One information string a device publishes (a TXT pair of its announcement, a field of its
// "/osc/info" answer).
struct TStringPair {
    std::string Field;
    std::string Value;
    bool operator==(const TStringPair&) const = default;
};
using TStringsData = std::vector<TStringPair>;

// The ordinals are the bit numbers of TDeviceState: fixed.
enum TDeviceStates : uint8_t {
    dsIsNotConnectable,
    dsIsNotResponding,
    dsIsNotUpdated,
    dsIsSuperUpdated,
    dsIsRefreshingFromNetwork,
    dsIsUpdating,
    dsIsRebooting,
    dsIsConnected,
    dsIsDisconnecting,
    dsIsSynchronizing,
    dsSyncLocal,
    dsSyncDevice,
    dsUpdateComesFromOldQVDevice
};

// A set of TDeviceStates, 16 bits, bit n for ordinal n.
class TDeviceState {
public:
    constexpr TDeviceState() = default;
    constexpr TDeviceState(std::initializer_list<TDeviceStates> States) {
        for (TDeviceStates s : States)
            Include(s);
    }
    static constexpr TDeviceState FromBits(uint16_t Bits) {
        TDeviceState r;
        r.FBits = Bits;
        return r;
    }
    constexpr bool Has(TDeviceStates S) const { return FBits & Bit(S); }
    constexpr void Include(TDeviceStates S) { FBits = uint16_t(FBits | Bit(S)); }
    constexpr void Exclude(TDeviceStates S) { FBits = uint16_t(FBits & ~Bit(S)); }
    constexpr TDeviceState With(TDeviceStates S) const {
        TDeviceState r = *this;
        r.Include(S);
        return r;
    }
    constexpr TDeviceState Without(TDeviceStates S) const {
        TDeviceState r = *this;
        r.Exclude(S);
        return r;
    }
    constexpr uint16_t Bits() const { return FBits; }
    friend constexpr bool operator==(TDeviceState, TDeviceState) = default;

private:
    static constexpr uint16_t Bit(TDeviceStates S) { return uint16_t(1u << unsigned(S)); }
    uint16_t FBits = 0;
};

enum TSynchronizationOption : uint8_t { soDevice, soLocal };

// Identifies a device model; the codes belong to the models, which register them.
using TQVDeviceType = uint8_t;

// The description of a device type, given by its model when it registers.
struct TDevInfo {
    TQVDeviceType DevType = 0;
    std::string Name;
    std::string Description;
    std::string DevGroup;    // category path, parts separated by ";"
    std::string VAppCurrent; // the application firmware this program ships for the model, e.g. 4.1.2
    int32_t OSCMethodsCount = 0;
    std::vector<const osc::TOSCMethodFootprint*> OSCMethods;
};

struct IDevice;
struct IQV_Media;

// What a medium keeps about one device beside the interface (the Ethernet medium's DNS-SD
// instance); owned by the media interface, freed when replaced.
class TMediaUserData {
public:
    virtual ~TMediaUserData() = default;
};

// A way of reaching devices ("Ethernet", "USB"); one object per medium and process.
struct IQV_Media : virtual IInterface {
    static constexpr TGUID IID = "{2F76F92F-D4C7-4240-92DD-A31807690BC9}"_guid;
    virtual std::string GetName() = 0;
    virtual void SendDiscover() = 0;
    virtual TGUID MediaIntf() = 0;
    virtual std::string HardwareAddressTypeName() = 0;
};

// One device's presence on one medium. It is a root of its own, counted by its device, and holds
// the device without a count (the device outlives its interfaces).
struct IQV_Media_Intf : virtual IInterface {
    static constexpr TGUID IID = "{43F955D2-B388-41F1-BCBA-A9C1F788536C}"_guid;
    virtual IDevice* GetDeviceOwner() = 0;
    virtual std::string GetHardwareAddress() = 0;
    virtual void SetHardwareAddress(const std::string& Value) = 0;
    virtual bool GetReceivedStrings() = 0;
    virtual void SetReceivedStrings(bool Value) = 0;
    virtual TMediaUserData* GetUserData() = 0;
    virtual void SetUserData(std::unique_ptr<TMediaUserData> Value) = 0;
    virtual IPtr<IQV_Media> Media() = 0;
    virtual bool CanReachDevice() = 0;
    virtual bool IsActive() = 0;
    virtual IPtr<osc::IOSCServer> GetOSCServer() = 0;
    virtual void InitFromNetwork(const TStringsData& AStringsData) = 0;
    virtual void ActiveSearchForDevice(bool ASearch) = 0;
};

// One of the two network configurations a device holds (slot 0 and slot 1), as dotted text.
struct TIPPair {
    std::string IP = "0.0.0.0";
    std::string SubnetMask = "0.0.0.0";
    std::string DefaultGateway;
    bool IsEnabled = false;
    bool operator==(const TIPPair&) const = default;
};

// A device's presence on Ethernet: its two IP configurations and its UDP transport's ports.
struct IQV_Media_Intf_Ethernet : virtual IQV_Media_Intf {
    static constexpr TGUID IID = "{2A24C639-7B66-471C-8EB0-42A74582819F}"_guid;
    virtual int32_t GetIPPairCount() = 0;
    // Both raise for an index other than 0 and 1.
    virtual TIPPair getIPPair(int32_t Index) = 0;
    virtual void setIPPair(int32_t Index, const TIPPair& AIPPair) = 0;
    virtual uint16_t GetLocalPort() = 0;
    virtual uint16_t GetForeignPort() = 0;
    virtual void SetLocalPort(uint16_t Value) = 0;
    // The configuration to reach the device by: the first enabled, configured and reachable one,
    // else the first enabled and configured one, else an empty pair.
    virtual TIPPair IPPairUsed() = 0;
};

// A device's presence on USB, reached through its FTDI bridge's serial number.
struct IQV_Media_Intf_USB : virtual IQV_Media_Intf {
    static constexpr TGUID IID = "{11650403-65A8-404D-8FDA-BCFFF492120A}"_guid;
};

// The preset store of a device. None of the devices of these programs offers it; declared so that
// the time-tag message and synchronisation can ask for it.
struct IPreseteable : virtual IInterface {
    static constexpr TGUID IID = "{6B0E3D52-8F4A-4C1E-9D27-3A5C1F08B7E4}"_guid;
};

// The parameters of the messages a device publishes, element by element ("ptr" is the address of
// a value the device owns for the duration of the call):
//   msgNameChanged             ptr to IInterface* (the device), ptr to std::string (new name)
//   msgDevConnectionChanged,
//   msgDevStateChanged         ptr to IDevice*
//   msgTimeTagChanged          ptr to IPreseteable*
//   msgDevPasswordSet          ptr to IDevice*, ptr to int32_t APassFlags, ptr to int32_t APassword
//   msgDevPasswordFlagsChanged ptr to IDevice*, ptr to uint32_t flags
//   msgDevOptionsChanged       ptr to IDevice*, ptr to uint32_t options
//   msgDevBeforeUpdate         IDevice* itself, ptr to bool abort, ptr to std::string error text
//   msgDevAfterUpdate          IDevice* itself, ptr to std::string previous version, ptr to bool
//                              failed, ptr to std::string error text
//   msgDevStringsRefreshed     ptr to IDevice*, ptr to TStringsData
struct IDevice : virtual IInterface {
    static constexpr TGUID IID = "{08CF6668-C8C8-4908-AD54-71EF96490DD2}"_guid;
    virtual IPtr<IMsgServer> MsgServer() = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& Value) = 0;
    virtual double GetTimeStamp() = 0;
    virtual void SetTimeStamp(double Value) = 0;
    virtual std::string GetNameType() = 0;
    virtual std::string GetGroup() = 0;
    virtual void SetGroup(const std::string& Value) = 0;
    virtual void AllowTx(bool AAllow) = 0;
    virtual bool TxAllowed() = 0;
    virtual std::string GetSerialNumber() = 0;
    virtual void SetPassword(int32_t APassword, int32_t APassFlags) = 0;
    virtual uint32_t GetPasswordFlags() = 0;
    virtual void SetPasswordFlags(uint32_t AFlags) = 0;
    virtual void SetOptions(uint32_t AOptions) = 0;
    virtual uint32_t GetOptions() = 0;
    virtual uint8_t GetVHardware() = 0;
    virtual uint16_t GetVProt() = 0;
    virtual uint16_t GetVBoot() = 0;
    virtual std::string GetVApp() = 0;
    virtual std::string GetVAppCurrent() = 0;
    virtual void Reserved() = 0;
    virtual TQVDeviceType DevType() = 0;
    virtual int32_t GetMemoryState() = 0;
    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool CanReachDevice() = 0;
    virtual void Update() = 0;
    virtual void UpdateContinueFromOldQVDevice() = 0;
    virtual void Restart() = 0;
    virtual void DeviceSeen() = 0;
    virtual bool IsUpdated() = 0;
    virtual bool IsBeingUpdated() = 0;
    virtual bool IsRebooting() = 0;
    virtual bool IsConnectable() = 0;
    virtual bool IsConnectedElsewhere() = 0;
    virtual bool IsNotResponding() = 0;
    virtual bool IsConnected() = 0;
    virtual TDeviceState State() = 0;
    virtual int32_t GetStringsCount() = 0;
    // Raises for an index outside the list.
    virtual TStringPair getStringsPair(int32_t Index) = 0;
    virtual std::string getStringsValue(const std::string& Name) = 0;
    virtual void RefreshFromNetwork(const TStringsData& AStrings) = 0;
    virtual void Synchronize(TSynchronizationOption ASynchOption) = 0;
    virtual int32_t GetHW_IntfCount() = 0;
    // Raises for an index outside the list.
    virtual IPtr<IQV_Media_Intf> getHwIntf(int32_t Index) = 0;
    virtual IPtr<IQV_Media_Intf> getHwIntfByMedia(const std::string& AMediaName) = 0;
    virtual void AddHwIntf(IQV_Media_Intf* AIntf) = 0;
};

enum TDeviceNotification : uint8_t { dnAdded, dnRemoved };

struct IQV_Server;

// Told when a device joins or leaves the device server's list.
struct IQV_DeviceNotifier : virtual IInterface {
    static constexpr TGUID IID = "{A0D4A0A7-FC04-4C6F-90DB-7A7AB480DC4C}"_guid;
    virtual void DeviceNotify(IQV_Server* Sender, IDevice* Device, TDeviceNotification Action) = 0;
};

// The most devices a server lists.
inline constexpr int32_t MaxListedDevices = 256;

// The list of the devices the program knows, found on any medium.
struct IQV_Server : virtual IInterface {
    static constexpr TGUID IID = "{C0D0506C-B31B-42F1-AE11-F6A0229AD4BF}"_guid;
    // Raises for an index outside the list.
    virtual IPtr<IDevice> getDevices(int32_t Index) = 0;
    // The first device with exactly that serial number, or none.
    virtual IPtr<IDevice> getDevicesSN(const std::string& SerialNumber) = 0;
    virtual int32_t GetDevicesCount() = 0;
    virtual bool GetActive() = 0;
    virtual void SetActive(bool Value) = 0;
    // A device already listed, or one past MaxListedDevices, is not listed (a flood of forged
    // announcements must not build the console a device model each).
    virtual void AddDevice(IDevice* ADevice) = 0;
    // A rebooting device stays; any other is disconnected and leaves the list.
    virtual void RemoveDevice(IDevice* ADevice) = 0;
    virtual void SendDiscover() = 0;
    // Held without a count: a notifier unregisters before it goes. A new one hears dnAdded for
    // every device already listed.
    virtual void RegisterDeviceNotification(IQV_DeviceNotifier* ANotification) = 0;
    virtual void UnregisterDeviceNotification(IQV_DeviceNotifier* ANotification) = 0;
};

// Builds a new device of one model and hands it out through ADevice.
using TDevConstructor = std::function<void(IPtr<IDevice>& ADevice)>;

// Status colours, 32-bit ARGB.
inline constexpr uint32_t clDeviceConnected = 0xFF008000;
inline constexpr uint32_t clDeviceConnectedElsewhere = 0xFFFFA500;
inline constexpr uint32_t clDeviceDisconnected = 0xFF000000;
inline constexpr uint32_t clDeviceNotResponding = 0xFFFF0000;
inline constexpr uint32_t clDeviceNotUpdated = 0xFF0000FF;

// Entry points of the device-type registry and the device status, set by InstallDevices()
// (devices/QV.Device.h). Registering a code again replaces the earlier registration; the types
// come back ordered by code.
extern foundation::TEntryPoint<void(const TDevInfo& AInfo, TDevConstructor AConstructor)> RegisterDeviceType;
extern foundation::TEntryPoint<void(std::vector<TQVDeviceType>& ATypes, std::vector<TDevInfo>& AInfos)>
    GetDeviceTypes;
// Clears ADevice; an unregistered code leaves it empty.
extern foundation::TEntryPoint<void(TQVDeviceType ADevType, IPtr<IDevice>& ADevice)> CreateDeviceOfType;
extern foundation::TEntryPoint<bool(TQVDeviceType ADevType, TDevInfo& AInfo)> GetDeviceTypeInfo;
extern foundation::TEntryPoint<std::string(IDevice* ADevice)> DeviceStateText;
extern foundation::TEntryPoint<uint32_t(IDevice* ADevice)> DeviceStateColor;
// Entry points of the device server and the media: QVServer by InstallQVServer()
// (devices/QV.Server.h), the rest by InstallMedia() (devices/QV.Media.h).
// The one device server, inactive until the output-devices window switches it on; none before
// InstallQVServer and after FinalizeQVServer.
extern foundation::TEntryPoint<IQV_Server*()> QVServer;
// Creates the Ethernet medium and then the USB medium; once per process.
extern foundation::TEntryPoint<void()> CreateMedias;
// A new media interface for ADevOwner, added to it.
extern foundation::TEntryPoint<IPtr<IQV_Media_Intf>(IDevice* ADevOwner)> CreateEthernetIntf;
extern foundation::TEntryPoint<IPtr<IQV_Media_Intf>(IDevice* ADevOwner)> CreateUSBIntf;
// May supply a device object that already exists for a serial number before a new one is made;
// the system's supplies none.
extern foundation::TEntryFunction<void(const std::string& ASerialNumber, IPtr<IDevice>& ADevice)>
    FindDeviceForSerial;

// The folder the firmware update files are read from, ending in "/": "Firmware/" beside the
// running program until a test or tool sets another (InstallDevices leaves it alone).
extern foundation::TEntryFunction<std::string()> FirmwareFolder;

} // namespace devices
