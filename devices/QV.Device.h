// TDevice, the base of every controller the device framework drives: what is known about one
// device, its state set, its media interfaces, and the control sequences that are the same for
// every device (connect, disconnect, synchronise, restart, firmware update); the device-type
// registry; and the firmware update files.
#pragma once

#include <optional>

#include "devices/Intf.QV.h"
#include "foundation/Streams.h"
#include "foundation/XML.Intf.h"

namespace devices {

using foundation::HRESULT;
using foundation::IXMLNode;
using foundation::TBytes;
using foundation::TMemoryStream;

inline constexpr uint16_t DeviceProtocolVersion = 9; // the protocol this program is built for
inline constexpr uint16_t DeviceBootVersion = 35;    // the boot loader this program is built for

class TDevice : public foundation::TIaAObject,
                public virtual IDevice,
                public virtual foundation::IXMLPersist {
public:
    struct TDevVersions {
        uint8_t VHardware = 0;
        uint16_t VProt = 0;
        uint16_t VBoot = 0;
        std::string VApp;
        bool operator==(const TDevVersions&) const = default;
    };
    struct TDevCreateData {
        TDevConstructor ConstructorMethod;
        TDevInfo Info;
    };

    // AOwner: the controlling interface, or nil for a device of its own.
    TDevice(IInterface* AOwner, const TDevInfo& AInfo, IPtr<IMsgServer> AMsgServer);
    ~TDevice() override;

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IDevice
    IPtr<IMsgServer> MsgServer() override { return FMsgServer; }
    std::string GetName() override { return FName; }
    void SetName(const std::string& Value) override;
    double GetTimeStamp() override { return FTimeStamp; }
    void SetTimeStamp(double Value) override;
    std::string GetNameType() override { return FDevInfo.Name; }
    std::string GetGroup() override { return FGroup; }
    void SetGroup(const std::string& Value) override;
    void AllowTx(bool AAllow) override;
    bool TxAllowed() override;
    std::string GetSerialNumber() override { return FSerialNumber; }
    void SetPassword(int32_t APassword, int32_t APassFlags) override;
    uint32_t GetPasswordFlags() override { return FPasswordFlags; }
    void SetPasswordFlags(uint32_t AFlags) override;
    void SetOptions(uint32_t AOptions) override;
    uint32_t GetOptions() override { return FOptions; }
    uint8_t GetVHardware() override { return FVersions.VHardware; }
    uint16_t GetVProt() override { return FVersions.VProt; }
    uint16_t GetVBoot() override { return FVersions.VBoot; }
    std::string GetVApp() override { return FVersions.VApp; }
    std::string GetVAppCurrent() override { return FDevInfo.VAppCurrent; }
    void Reserved() override {}
    TQVDeviceType DevType() override { return FDevInfo.DevType; }
    int32_t GetMemoryState() override { return FMemoryState; }
    bool Connect() override;
    void Disconnect() override;
    bool CanReachDevice() override;
    void Update() override;
    void UpdateContinueFromOldQVDevice() override;
    void Restart() override;
    void DeviceSeen() override;
    bool IsUpdated() override;
    bool IsBeingUpdated() override { return FDeviceState.Has(dsIsUpdating); }
    bool IsRebooting() override { return FDeviceState.Has(dsIsRebooting); }
    bool IsConnectable() override { return !FDeviceState.Has(dsIsNotConnectable); }
    bool IsConnectedElsewhere() override { return false; }
    bool IsNotResponding() override { return FDeviceState.Has(dsIsNotResponding); }
    bool IsConnected() override { return FDeviceState.Has(dsIsConnected); }
    TDeviceState State() override { return FDeviceState; }
    int32_t GetStringsCount() override { return int32_t(FStrings.size()); }
    TStringPair getStringsPair(int32_t Index) override;
    std::string getStringsValue(const std::string& Name) override;
    void RefreshFromNetwork(const TStringsData& AStrings) override;
    void Synchronize(TSynchronizationOption ASynchOption) override;
    int32_t GetHW_IntfCount() override { return int32_t(FIntfList.size()); }
    IPtr<IQV_Media_Intf> getHwIntf(int32_t Index) override;
    IPtr<IQV_Media_Intf> getHwIntfByMedia(const std::string& AMediaName) override;
    void AddHwIntf(IQV_Media_Intf* AIntf) override;

    // IXMLPersist
    void SaveToXML(IXMLNode* ANode) override;
    void LoadFromXML(IXMLNode* ANode, const foundation::TFormatVersion& AVersion) override;

    // The first number of VAppCurrent; raises when it is not a number.
    int32_t VAPP_CURRENT_MAJOR();
    const TDevInfo& DevInfo() const { return FDevInfo; }
    const TDevVersions& PrevVersion() const { return FPrevVersion; }

protected:
    // Hooks and transport steps, overridden by the devices that can talk to hardware.
    virtual void NameChanged() {}
    virtual void GroupChanged() {}
    virtual void TimeStampChanged();
    virtual void StateChanged();
    // Each returns true to abort (BeforeUpdate) or on failure, with the text to show.
    virtual bool BeforeUpdate(std::string& AErrorText);
    virtual bool DoUpdate(std::string& AErrorText);
    virtual bool AfterUpdate(std::string& AErrorText);
    // Sends one firmware file (the whole image in AStream); true on failure. The base cannot.
    virtual bool DoSendUpdate(TMemoryStream& AStream, int32_t ATargetCode, uint16_t AProtocolVersion);
    virtual void CheckVersions();
    virtual void CheckConnectable();
    virtual void DoRestart() {}
    // Whether the transport-level connection succeeded; the base never connects.
    virtual bool DoConnect() { return false; }
    virtual void DoDisconnect() {}
    virtual void ConnectionChanged();
    virtual void ParseStrings(const TStringsData& AStrings);

    void SetState(TDeviceState S);
    // The state set changed without publishing, for the sequences that move flags directly.
    void IncludeState(TDeviceStates S) { FDeviceState.Include(S); }
    void ExcludeState(TDeviceStates S) { FDeviceState.Exclude(S); }
    // Publishes on the device's bus with the device as sender.
    void Notify(const TGUID& AType, const foundation::TMsgParams& AParams);
    IInterface* Self() { return Identity(); }

    void BeforeDestruction() override;
    void DoBeforeControllerDestruction() override;

    std::string FName;
    std::string FSerialNumber;
    std::string FGroup;
    double FTimeStamp = 0;
    uint32_t FFlagsPassword = 0;
    IPtr<IMsgServer> FMsgServer;
    uint32_t FPasswordFlags = 0;
    uint32_t FOptions = 0;
    std::vector<IPtr<IQV_Media_Intf>> FIntfList;
    TDeviceState FDeviceState{dsIsNotConnectable};
    TDevVersions FPrevVersion;
    TDevVersions FVersions;
    int32_t FMemoryState = 0;
    TStringsData FStrings;
    TDevInfo FDevInfo;

private:
    void TearDown();
    bool FConnecting = false;
    bool FTornDown = false;
};

// ---- Firmware update files (".dest")

// One data record of a firmware image: Count bytes for Address, carried in DataSize bytes (Count
// padded to a multiple of 16) at DataOffset.
struct TDestRecord {
    uint32_t Address = 0;
    uint8_t Count = 0;
    size_t DataOffset = 0;
    size_t DataSize = 0;
};

// Walks the records of a firmware image: the payload total T in bytes 0-3, then records until
// their counts add up to T, all before the 8-byte trailer (type code, checksum). The transfer
// sends what the walker yields, so a record can never reach past the end of the image.
class TDestWalker {
public:
    static constexpr size_t HeaderSize = 4, RecordHeaderSize = 5, TrailerSize = 8;

    explicit TDestWalker(const TBytes& AImage);
    uint32_t Total() const { return FTotal; }
    uint32_t Sent() const { return FSent; }
    // The next record, or nothing at the end or when the structure is broken (Broken() tells).
    std::optional<TDestRecord> Next();
    bool Done() const { return !FBroken && FSent == FTotal; }
    bool Broken() const { return FBroken; }

private:
    const TBytes& FImage;
    uint32_t FTotal = 0;
    uint32_t FSent = 0;
    size_t FPos = HeaderSize;
    bool FBroken = false;
};

// Whether an image is a firmware file for ATypeCode: long enough, its checksum (last 4 bytes,
// over the image with them as zero) matches, the type code 8 bytes before the end is ATypeCode,
// and its records walk to T within the image. The content is left as it was.
bool IsValidDestImage(TMemoryStream& AImage, uint16_t ATypeCode);
// Reads the file once and checks it; nothing when it is missing, unreadable or not valid.
std::optional<TMemoryStream> LoadDestFile(const std::string& AFileName, uint16_t ATypeCode);

// Texts the update shows.
inline constexpr const char* UpdateNeedsEthernetText =
    "The device MUST be updated through an Ethernet conection.";
inline constexpr const char* UpdateErrorText = "Error ocurred while updating the device.";
inline constexpr const char* UpdateSuccessText = "The device has been updated successfully.";
inline constexpr const char* UpdateNotNeededText = "This device does not need to be updated.";
inline constexpr const char* UpdateFileCorruptText = "Update File not found or corrupted.";
// For a file that is not there at all: the text above, then which file and the folder looked in, so
// that the user knows where to put it (the folder's README says where the files come from).
std::string UpdateFileMissingText(const std::string& AFileName, const std::string& AFolder);
inline constexpr const char* UpdateFatalText =
    "Fatal error while updating the device. Maybe it is corrupted now, or it is not working.\r\n"
    "Try again the update to solve the problem.";

// "Firmware/" beside the running program: where FirmwareFolder points until someone redirects it.
std::string ProgramFirmwareFolder();

// Sets the registry entry points of Intf.QV.h and starts with an empty registry.
void InstallDevices();
// Empties the registry (the constructors it holds may belong to modules about to go).
void FinalizeDevices();

} // namespace devices
