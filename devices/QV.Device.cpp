/*
 * Implements the base QV device. It tracks connection, version and update state as flags, reads
 * the device's string table from the network, and sends firmware images from .dest files. State
 * changes go out as messages on the shared message server; the constructor's handlers and
 * TearDown's unregistering bracket that link. Connect, Disconnect, Synchronize, Restart and Update
 * each hold a reference and set a state flag for their length, and call the hooks DoConnect,
 * DoDisconnect, DoRestart and DoSendUpdate for the transport work. A type registry, reached
 * through entry points that InstallDevices binds, creates devices and describes their state as
 * text and colour.
 */
#include "devices/QV.Device.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/ByteHelpers.h"
#include "foundation/CRC.h"
#include "foundation/Exceptions.h"
#include "foundation/Finally.h"
#include "foundation/Text.h"
#include "osc/OSC.Utils.h"
#include "platform/ErrorBoundary.h"
#include "platform/Loop.h"
#include "platform/ProgramFolder.h"
#include "platform/ShowMessage.h"
#include "uiseams/Intf.Progress.h"

namespace devices {

using foundation::OfferInterface;
using foundation::S_OK;
using foundation::SplitList;
using foundation::Supports;
using foundation::TFinally;
using foundation::TMsgParams;

namespace {

// Decimal integer text with an optional sign, within [Min, Max]; anything else is not a number.
std::optional<int64_t> ParseNumber(const std::string& Text, int64_t Min, int64_t Max) {
    // Out-of-range values fail the same way as malformed text, so callers get one empty result for
    // both: "300" with Max 255 gives nothing.
    int64_t v = 0;
    if (!foundation::WholeNumber(Text, v, foundation::TPlusSign::Allowed) || v < Min || v > Max)
        return std::nullopt;
    return v;
}

int32_t NumberOr(const std::string& Text, int32_t Default) {
    // The whole int32 range is accepted, so Default is used only for text that is not a number at
    // all, such as "1a".
    return int32_t(ParseNumber(Text, INT32_MIN, INT32_MAX).value_or(Default));
}

// The firmware's own version numbers: one that is not a number is the model's fault, not the
// device's, and is raised.
int32_t NumberOrRaise(const std::string& Text) {
    auto v = ParseNumber(Text, INT32_MIN, INT32_MAX);
    if (!v) throw foundation::Exception("'" + Text + "' is not a valid integer value");
    return int32_t(*v);
}

std::optional<uint32_t> ParseHex32(const std::string& Text) {
    uint32_t v = 0;
    // Text that HexNumber rejects gives no result rather than zero.
    if (!foundation::HexNumber(Text, v)) return std::nullopt;
    return v;
}

// Exactly 16 hexadecimal digits: the 8 bytes of the date-time in memory order. Anything else
// (a value cut short while the device wrote it) is no time stamp at all.
std::optional<double> ParseTimeStamp(const std::string& Text) {
    uint8_t bytes[8];
    // The length check and the count of 8 converted bytes must both hold.
    if (Text.size() != 16 || foundation::StrToBin(bytes, Text, 8) != 8) return std::nullopt;
    double v;
    // memcpy reads the bytes without alignment or aliasing trouble; the double takes the host's
    // byte order.
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Time stamps are compared by their bits: a not-a-number pattern equals itself.
bool SameBits(double a, double b) {
    // Unlike ==, this treats +0 and -0 as different and a NaN stamp as unchanged, so a repeated
    // NaN stamp raises no change notice.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// ---- TDevice

TDevice::TDevice(IInterface* AOwner, const TDevInfo& AInfo, IPtr<IMsgServer> AMsgServer)
    : TIaAObject(AOwner), FName(AInfo.Name), FMsgServer(std::move(AMsgServer)), FDevInfo(AInfo) {
    // Without a message server the device neither hears name or media changes nor sends notices;
    // Notify checks the same pointer.
    if (!FMsgServer) return;
    FMsgServer->RegisterMsgHandler(
        foundation::msgNameChanged,
        [this](IMsgServer*, const TGUID&, void*, const TMsgParams& AParams) {
            // The second parameter is the new name, in the form SetName sends it. SetName ignores
            // an equal name, so the device's own notice coming back does not loop.
            if (AParams.size() > 1 && AParams[1]) SetName(*static_cast<const std::string*>(AParams[1]));
        },
        Self(), nullptr);
    FMsgServer->RegisterMsgHandler(
        foundation::msgDevMediaChanged,
        [this](IMsgServer*, const TGUID&, void*, const TMsgParams&) { CheckConnectable(); }, Self(), nullptr);
}

TDevice::~TDevice() {
    // TearDown runs at most once, so reaching it here after BeforeDestruction does nothing
    // further.
    TearDown();
}

HRESULT TDevice::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IDevice>(this, IID, Obj) || OfferInterface<foundation::IXMLPersist>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TDevice::BeforeDestruction() {
    TearDown();
}
void TDevice::DoBeforeControllerDestruction() {
    TearDown();
}

// Withdrawn from the bus first, so that nothing reaches a device on its way out; a disconnect
// that fails is reported and does not stop the rest.
void TDevice::TearDown() {
    if (FTornDown) return;
    FTornDown = true;
    // Both handlers were registered with Self() as owner, so this removes them together.
    if (FMsgServer) FMsgServer->UnregisterMsgOwner(Self());
    // The interfaces are dropped only after the disconnect, which may still need them to reach the
    // device.
    platform::Guarded([this] { Disconnect(); });
    FIntfList.clear();
}

void TDevice::Notify(const TGUID& AType, const TMsgParams& AParams) {
    if (FMsgServer) FMsgServer->NotifyMsg(Self(), AType, AParams);
}

void TDevice::SetName(const std::string& Value) {
    if (Value == FName) return;
    FName = Value;
    NameChanged();
    // The parameters are pointers to locals that live only for this call, so listeners must read
    // them during the notice.
    IInterface* me = Self();
    std::string name = FName;
    Notify(foundation::msgNameChanged, {&me, &name});
}

void TDevice::SetGroup(const std::string& Value) {
    if (Value == FGroup) return;
    FGroup = Value;
    GroupChanged();
}

void TDevice::SetTimeStamp(double Value) {
    // A stamp set while disconnected is dropped. ParseStrings writes FTimeStamp directly and does
    // not pass through this check.
    if (!IsConnected() || SameBits(Value, FTimeStamp)) return;
    FTimeStamp = Value;
    TimeStampChanged();
}

void TDevice::TimeStampChanged() {
    // Only devices that offer IPreseteable announce stamp changes, and the message carries that
    // interface, not IDevice.
    auto preset = Supports<IPreseteable>(Self());
    if (!preset) return;
    IPreseteable* p = preset.get();
    Notify(foundation::msgTimeTagChanged, {&p});
}

// By default transmission is always allowed, and a request to change that is ignored.
void TDevice::AllowTx(bool) {}
bool TDevice::TxAllowed() {
    return true;
}

void TDevice::SetPassword(int32_t APassword, int32_t APassFlags) {
    // No password is stored here; it is only passed on to listeners along with its flags.
    IDevice* dev = this;
    Notify(foundation::msgDevPasswordSet, {&dev, &APassFlags, &APassword});
}

void TDevice::SetPasswordFlags(uint32_t AFlags) {
    if (AFlags == FPasswordFlags) return;
    FPasswordFlags = AFlags;
    IDevice* dev = this;
    Notify(foundation::msgDevPasswordFlagsChanged, {&dev, &FPasswordFlags});
}

void TDevice::SetOptions(uint32_t AOptions) {
    if (AOptions == FOptions) return;
    FOptions = AOptions;
    IDevice* dev = this;
    Notify(foundation::msgDevOptionsChanged, {&dev, &FOptions});
}

void TDevice::SetState(TDeviceState S) {
    if (S == FDeviceState) return;
    FDeviceState = S;
    StateChanged();
}

void TDevice::StateChanged() {
    IDevice* dev = this;
    Notify(foundation::msgDevStateChanged, {&dev});
}

void TDevice::ConnectionChanged() {
    IDevice* dev = this;
    Notify(foundation::msgDevConnectionChanged, {&dev});
}

bool TDevice::Connect() {
    // A second Connect from inside the first one's wait would start a second renegotiation on
    // the same transport.
    if (FConnecting) return IsConnected();
    IPtr<IDevice> keep(this); // the wait inside DoConnect may drop every other reference
    // If the device is already connected, or no active interface reaches it, nothing is tried and
    // the current state is returned.
    if (!IsConnected() && CanReachDevice()) {
        FConnecting = true;
        // The finally clears the guard even when DoConnect throws, so a failed attempt does not
        // block later ones.
        TFinally done([this] { FConnecting = false; });
        // A false DoConnect leaves the state unchanged and sends no connection notice.
        if (DoConnect()) {
            IncludeState(dsIsConnected);
            ConnectionChanged();
        }
    }
    return IsConnected();
}

void TDevice::Disconnect() {
    // The disconnecting flag makes a Disconnect reached again from inside DoDisconnect return at
    // once.
    if (!IsConnected() || FDeviceState.Has(dsIsDisconnecting)) return;
    IPtr<IDevice> keep(this);
    IncludeState(dsIsDisconnecting);
    // If DoDisconnect throws, both flags are still cleared, but no connection notice is sent.
    TFinally done([this] {
        ExcludeState(dsIsConnected);
        ExcludeState(dsIsDisconnecting);
    });
    DoDisconnect();
    // Cleared before the notice so that listeners already see the device as disconnected.
    ExcludeState(dsIsConnected);
    ConnectionChanged();
}

bool TDevice::CanReachDevice() {
    // Iterates a copy, so an interface added or removed during a check does not invalidate the
    // loop.
    for (const auto& intf : std::vector(FIntfList))
        if (intf->IsActive() && intf->CanReachDevice()) return true;
    return false;
}

void TDevice::CheckConnectable() {
    // Any one of these blocks connecting: a silent device, firmware too old or too new, or no
    // active interface that reaches it.
    bool never = FDeviceState.Has(dsIsNotResponding) || FDeviceState.Has(dsIsNotUpdated) ||
                 FDeviceState.Has(dsIsSuperUpdated) || !CanReachDevice();
    SetState(never ? FDeviceState.With(dsIsNotConnectable) : FDeviceState.Without(dsIsNotConnectable));
}

void TDevice::CheckVersions() {
    // The expected application version is compared part by part. "2.10" against a device's "2.9"
    // gives 9 < 10, so order is -1 and the device counts as older. A different number of parts,
    // such as "2.10" against "2.10.1", also counts as older.
    const auto current = SplitList(FDevInfo.VAppCurrent, '.');
    const auto device = SplitList(FVersions.VApp, '.');
    int order = 0; // below 0: the device is older, above: newer
    if (current.size() != device.size()) {
        order = -1;
    } else {
        for (size_t i = 0; i < current.size() && order == 0; ++i) {
            int32_t want = NumberOrRaise(current[i]);
            // A device part that is not a number counts as 0, while a bad expected part raises.
            int32_t have = NumberOr(device[i], 0);
            order = have < want ? -1 : have > want ? 1 : 0;
        }
    }
    const auto& v = FVersions;
    // Protocol and boot versions weigh alongside the application version. A device can therefore
    // be flagged both older and newer at once, for example with a newer protocol and an older boot
    // version.
    bool older = v.VProt < DeviceProtocolVersion || v.VBoot < DeviceBootVersion || order < 0;
    SetState(older ? FDeviceState.With(dsIsNotUpdated) : FDeviceState.Without(dsIsNotUpdated));
    bool newer = v.VProt > DeviceProtocolVersion || v.VBoot > DeviceBootVersion || order > 0;
    SetState(newer ? FDeviceState.With(dsIsSuperUpdated) : FDeviceState.Without(dsIsSuperUpdated));
    CheckConnectable();
}

int32_t TDevice::VAPP_CURRENT_MAJOR() {
    const auto parts = SplitList(FDevInfo.VAppCurrent, '.');
    // "3.1" gives 3; an empty VAppCurrent passes empty text and raises.
    return NumberOrRaise(parts.empty() ? std::string() : parts.front());
}

void TDevice::DeviceSeen() {
    // Any refresh from the device ends the not-responding and rebooting states before the versions
    // are rechecked.
    ExcludeState(dsIsNotResponding);
    ExcludeState(dsIsRebooting);
    CheckVersions();
}

bool TDevice::IsUpdated() {
    return !FDeviceState.Has(dsIsNotUpdated) && !FDeviceState.Has(dsIsSuperUpdated);
}

void TDevice::RefreshFromNetwork(const TStringsData& AStrings) {
    IPtr<IDevice> keep(this); // a listener of the refresh may let the device go
    IncludeState(dsIsRefreshingFromNetwork);
    TFinally done([this] { ExcludeState(dsIsRefreshingFromNetwork); });
    try {
        ParseStrings(AStrings);
    } catch (...) {
        // What was parsed before the failure stays; the rest of the refresh goes on.
    }
    // The device counts as seen even when parsing failed part way.
    DeviceSeen();
    IDevice* dev = this;
    // Copied so that listeners get a string table that lives through the call.
    TStringsData strings = AStrings;
    Notify(foundation::msgDevStringsRefreshed, {&dev, &strings});
}

void TDevice::ParseStrings(const TStringsData& AStrings) {
    // The group is cleared on every parse; no field of the table sets it again here.
    SetGroup("");
    // A copy: a listener of the name change may refresh the device again while we walk.
    const TStringsData strings = AStrings;
    FStrings = strings;
    const double before = FTimeStamp;
    // The stamp is only gathered in the loop and applied once at the end. A table with several
    // timestamp fields therefore notifies once, with the last valid stamp.
    double stamp = before;
    for (const TStringPair& p : strings) {
        if (p.Field == "dev_ver") {
            // A part beyond its field counts as not a number: wrapped, hardware 258 would pick
            // the update file of another board.
            const auto parts = SplitList(p.Value, '.');
            // "4.12.3" gives hardware 4, protocol 12 and boot 3. "255.1.2" gives hardware 0, and a
            // protocol part of "70000" gives 0.
            int64_t hw = ParseNumber(parts.empty() ? std::string() : parts[0], 0, 255).value_or(0);
            FVersions.VHardware = uint8_t(hw == 255 ? 0 : hw);
            if (parts.size() > 1) FVersions.VProt = uint16_t(ParseNumber(parts[1], 0, 65535).value_or(0));
            if (parts.size() > 2) FVersions.VBoot = uint16_t(ParseNumber(parts[2], 0, 65535).value_or(0));
        } else if (p.Field == "app_ver") {
            FVersions.VApp = p.Value;
        } else if (p.Field == "hard_addr") {
            FSerialNumber = p.Value;
        } else if (p.Field == "name") {
            SetName(p.Value);
        } else if (p.Field == "mem_state") {
            // A mem_state that is not a number is taken as 2; the values 1 and 3 steer DoUpdate.
            FMemoryState = NumberOr(p.Value, 2);
        } else if (p.Field == "timestamp") {
            // A cut-short stamp is ignored, and the stamp gathered so far is kept.
            if (auto t = ParseTimeStamp(p.Value)) stamp = *t;
        } else if (p.Field == "flagsPassword") {
            auto flags = ParseHex32(p.Value);
            if (!flags) break;
            FFlagsPassword = *flags;
        }
    }
    // The comparison is against the stamp held before parsing, so a table repeating the current
    // stamp sends nothing.
    if (!SameBits(stamp, before)) {
        FTimeStamp = stamp;
        if (auto preset = Supports<IPreseteable>(Self())) {
            IPreseteable* ptr = preset.get();
            Notify(foundation::msgTimeTagChanged, {&ptr});
        }
    }
}

TStringPair TDevice::getStringsPair(int32_t Index) {
    // A negative or past-the-end index raises EListError instead of reading outside FStrings.
    if (Index < 0 || size_t(Index) >= FStrings.size()) throw osc::EListError(Index);
    return FStrings[size_t(Index)];
}

std::string TDevice::getStringsValue(const std::string& Name) {
    // The first field of that name wins. A missing field and an empty value both give empty text.
    for (const TStringPair& p : FStrings)
        if (p.Field == Name) return p.Value;
    return {};
}

void TDevice::Synchronize(TSynchronizationOption ASynchOption) {
    IPtr<IDevice> keep(this);
    IncludeState(dsIsSynchronizing);
    // Only one of the two direction flags is set, chosen by the option.
    IncludeState(ASynchOption == soDevice ? dsSyncDevice : dsSyncLocal);
    TFinally done([this] {
        ExcludeState(dsIsSynchronizing);
        ExcludeState(dsSyncDevice);
        ExcludeState(dsSyncLocal);
    });
    Connect();
    // The rest of a synchronisation works on the device's preset store, which no device of these
    // programs offers.
}

void TDevice::Restart() {
    IPtr<IDevice> keep(this);
    // The rebooting flag stays set after this returns; DeviceSeen clears it when the device is
    // heard again.
    IncludeState(dsIsRebooting);
    DoRestart();
    Disconnect();
    // The predicate never ends the loop early, so it always runs for its full limit of 500.
    platform::RunLoopUntil([] { return false; }, 500);
}

IPtr<IQV_Media_Intf> TDevice::getHwIntf(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FIntfList.size()) throw osc::EListError(Index);
    return FIntfList[size_t(Index)];
}

IPtr<IQV_Media_Intf> TDevice::getHwIntfByMedia(const std::string& AMediaName) {
    for (const auto& intf : FIntfList) {
        auto media = intf->Media();
        // Interfaces with no media are skipped. The first interface whose media name matches is
        // returned, or null if none does.
        if (media && media->GetName() == AMediaName) return intf;
    }
    return {};
}

void TDevice::AddHwIntf(IQV_Media_Intf* AIntf) {
    if (!AIntf) return;
    for (const auto& intf : FIntfList)
        if (intf.get() == AIntf) return;
    FIntfList.emplace_back(AIntf);
    // Each newly added interface's OSC server gets a transmit delay of 5.
    if (auto server = AIntf->GetOSCServer()) server->SetOSCTxDelay(5);
}

void TDevice::SaveToXML(IXMLNode* ANode) {
    ANode->AddAttribute("SerialNumber")->SetAsStr(FSerialNumber);
}

void TDevice::LoadFromXML(IXMLNode* ANode, const foundation::TFormatVersion&) {
    // A serial number already known, for example from the device's hard_addr field, is not
    // overwritten by stored XML.
    if (!FSerialNumber.empty()) return;
    if (auto attr = ANode->Attribute("SerialNumber")) FSerialNumber = attr->GetAsStr();
}

// ---- Firmware update

void TDevice::Update() {
    // Two interleaved transfers would corrupt the firmware.
    if (IsBeingUpdated()) return;
    IPtr<IDevice> keep(this);
    // Only an Ethernet interface that has received strings, is active and reaches the device can
    // carry the update.
    auto ethernet = getHwIntfByMedia("Ethernet");
    if (!ethernet || !ethernet->GetReceivedStrings() || !ethernet->IsActive() ||
        !ethernet->CanReachDevice()) {
        platform::ShowMessage(UpdateNeedsEthernetText);
        return;
    }
    // Each step may replace the error text; the default is shown if no step does.
    std::string errorText = UpdateErrorText;
    IncludeState(dsIsUpdating);
    TFinally done([this] { ExcludeState(dsIsUpdating); });
    // Kept so that AfterUpdate can report the version the device had before the transfer.
    FPrevVersion = FVersions;
    // Each step runs only if the previous one did not fail; a true result means failure.
    bool failed = BeforeUpdate(errorText);
    if (!failed) failed = DoUpdate(errorText);
    if (!failed) failed = AfterUpdate(errorText);
    platform::ShowMessage(failed ? errorText : std::string(UpdateSuccessText));
}

void TDevice::UpdateContinueFromOldQVDevice() {
    IncludeState(dsUpdateComesFromOldQVDevice);
    Update();
}

bool TDevice::BeforeUpdate(std::string& AErrorText) {
    bool abort = false;
    // Listeners may set abort and rewrite the error text through the pointers they receive.
    Notify(foundation::msgDevBeforeUpdate, {static_cast<IDevice*>(this), &abort, &AErrorText});
    // Active search is turned on for each interface, walking a copy of the list.
    if (!abort)
        for (const auto& intf : std::vector(FIntfList))
            intf->ActiveSearchForDevice(true);
    return abort;
}

bool TDevice::AfterUpdate(std::string& AErrorText) {
    bool failed = false;
    // Protocol 3, boot 7 and application "2.5" give "3.7.2.5.0". Application parts are padded with
    // zeros up to three, and a part that is not a number becomes 0.
    std::string previous = std::to_string(FPrevVersion.VProt) + "." + std::to_string(FPrevVersion.VBoot);
    const auto app = SplitList(FPrevVersion.VApp, '.');
    for (const auto& part : app)
        previous += "." + std::to_string(NumberOr(part, 0));
    for (size_t n = app.size(); n < 3; ++n)
        previous += ".0";
    Notify(foundation::msgDevAfterUpdate, {static_cast<IDevice*>(this), &previous, &failed, &AErrorText});
    // Active search stops again only when no listener reported failure.
    if (!failed)
        for (const auto& intf : std::vector(FIntfList))
            intf->ActiveSearchForDevice(false);
    return failed;
}

bool TDevice::DoSendUpdate(TMemoryStream&, int32_t, uint16_t) {
    // The base transfer reports failure, so a device that sends firmware must provide its own.
    return true;
}

bool TDevice::DoUpdate(std::string&) {
    auto progress = ui::GetProgressManager();
    // An up-to-date device is left alone unless mem_state is 1. Returning false here counts as
    // success.
    if (IsUpdated() && FMemoryState != 1) {
        platform::ShowMessage(UpdateNotNeededText);
        return false;
    }
    struct TUpdateFile {
        std::string Name;
        uint16_t TypeCode;
        int32_t TargetCode;
    };
    // Device type 12 on hardware 4 looks for "updater12_4.dest"; hardware 0 drops the suffix.
    std::string own = "updater" + std::to_string(DevType());
    if (FVersions.VHardware != 0) own += "_" + std::to_string(FVersions.VHardware);
    // The three images go in this order. Each carries the type code its trailer must hold and the
    // target code passed to DoSendUpdate.
    const TUpdateFile files[] = {
        {"updater.dest", 8, 0},
        {"updaterB.dest", 2, 35},
        {own + ".dest", DevType(), VAPP_CURRENT_MAJOR()},
    };
    // Each file is read once: the bytes checked now are the bytes sent, minutes and reboots later.
    std::vector<TMemoryStream> images;
    const std::string folder = FirmwareFolder();
    for (const TUpdateFile& f : files) {
        auto image = LoadDestFile(folder + f.Name, f.TypeCode);
        if (!image) {
            std::error_code error;
            // A file confirmed absent gets the missing-file message. One that exists, or whose
            // existence cannot be checked, is called corrupt.
            const bool missing = !std::filesystem::exists(folder + f.Name, error) && !error;
            platform::ShowMessage(missing ? UpdateFileMissingText(f.Name, folder) : UpdateFileCorruptText);
            // True here means failure; nothing has been sent yet.
            return true;
        }
        images.push_back(std::move(*image));
    }

    // A mem_state of 3 skips the first image, updater.dest, even though all three were loaded and
    // checked.
    const size_t first = FMemoryState == 3 ? 1 : 0;
    // The user may always close the progress window: the transfer's own ticket asks whether to
    // cancel, and a device that never comes back must not hold the program.
    auto interrupted = std::make_shared<bool>(false);
    // The ticket counts one step per image to send: 3 normally, 2 when the first is skipped. -1
    // stands for no progress window. The cancel callback holds its own share of the flag, so the
    // flag stays valid for as long as the callback is kept.
    int32_t ticket = progress
                         ? progress->getTicket(
                               int32_t(std::size(files) - first), [interrupted] { *interrupted = true; }, "")
                         : -1;
    // An interrupt released the ticket already; its number may name another one by now.
    bool released = false;
    auto release = [&] {
        // The released flag keeps the explicit call below and the TFinally from releasing the
        // ticket twice.
        if (progress && !released && !*interrupted) progress->releaseTicket(ticket);
        released = true;
    };
    TFinally releaseOnError(release);
    bool failed = false;
    // The loop stops at the first failure. An interrupt counts as failure before the next image is
    // sent.
    for (size_t i = first; i < std::size(files) && !failed; ++i) {
        // Each image is rewound before sending, so the transfer starts from its first byte
        // whatever the stream's position was.
        images[i].SetPosition(0);
        failed = *interrupted || DoSendUpdate(images[i], files[i].TargetCode, FVersions.VProt);
        if (!failed && !*interrupted && progress) progress->incTicket(ticket, 1);
    }
    release();
    if (failed) platform::ShowMessage(UpdateFatalText);
    return failed;
}

// ---- Firmware files

TDestWalker::TDestWalker(const TBytes& AImage) : FImage(AImage) {
    // An image shorter than header and trailer cannot hold a total, so the walker starts broken
    // and yields nothing.
    if (FImage.size() < HeaderSize + TrailerSize) {
        FBroken = true;
        return;
    }
    // The first four bytes hold the total data count, least significant byte first.
    FTotal = uint32_t(FImage[0]) | uint32_t(FImage[1]) << 8 | uint32_t(FImage[2]) << 16 |
             uint32_t(FImage[3]) << 24;
}

std::optional<TDestRecord> TDestWalker::Next() {
    // Walking stops without error once the records have delivered exactly the total.
    if (FBroken || FSent == FTotal) return std::nullopt;
    const size_t end = FImage.size() - TrailerSize;
    // The test is split so that an FPos beyond the end cannot wrap the unsigned subtraction.
    if (FPos > end || end - FPos < RecordHeaderSize) {
        FBroken = true;
        return std::nullopt;
    }
    const uint8_t* h = FImage.data() + FPos;
    TDestRecord r;
    // Record addresses are stored most significant byte first, unlike the total.
    r.Address = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]);
    r.Count = h[4];
    r.DataOffset = FPos + RecordHeaderSize;
    // Data is padded to a multiple of 16: a count of 17 takes 32 bytes, and a count of 0 takes
    // none.
    r.DataSize = (size_t(r.Count) + 15) & ~size_t(15);
    // The records must add up to the total exactly and stay before the trailer.
    if (end - r.DataOffset < r.DataSize || uint64_t(FSent) + r.Count > FTotal) {
        FBroken = true;
        return std::nullopt;
    }
    FPos = r.DataOffset + r.DataSize;
    FSent += r.Count;
    return r;
}

bool IsValidDestImage(TMemoryStream& AImage, uint16_t ATypeCode) {
    const TBytes& bytes = AImage.Bytes();
    const size_t size = bytes.size();
    if (size < TDestWalker::HeaderSize + TDestWalker::TrailerSize) return false;
    // The type code sits in the two bytes eight from the end, least significant byte first.
    const uint16_t type = uint16_t(bytes[size - 8] | bytes[size - 7] << 8);
    if (type != ATypeCode) return false;
    // The CRC check is given the length up to the last four bytes.
    if (!foundation::checkCRCStream(AImage, int64_t(size - 4), false, 0)) return false;
    TDestWalker walker(bytes);
    // Walking every record checks the record layout before Done is asked.
    while (walker.Next()) {
    }
    return walker.Done();
}

std::optional<TMemoryStream> LoadDestFile(const std::string& AFileName, uint16_t ATypeCode) {
    // Opened at the end so that tellg gives the file size.
    std::ifstream in(AFileName, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    // A failed tellg reports -1.
    if (size < 0) return std::nullopt;
    TBytes bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    TMemoryStream image(std::move(bytes));
    // Only an image with the right type code, CRC and record layout is returned.
    if (!IsValidDestImage(image, ATypeCode)) return std::nullopt;
    return image;
}

// ---- Registry and status

namespace {

std::map<TQVDeviceType, TDevice::TDevCreateData>& Registry() {
    // A function-local static, so registrations made during static initialisation find the map
    // already built.
    static std::map<TQVDeviceType, TDevice::TDevCreateData> registry;
    return registry;
}

void DoRegisterDeviceType(const TDevInfo& AInfo, TDevConstructor AConstructor) {
    // Registering a type again replaces its constructor and info.
    Registry()[AInfo.DevType] = TDevice::TDevCreateData{std::move(AConstructor), AInfo};
}

void DoGetDeviceTypes(std::vector<TQVDeviceType>& ATypes, std::vector<TDevInfo>& AInfos) {
    // Types come out in map order, with their infos at matching positions.
    ATypes.clear();
    AInfos.clear();
    for (const auto& [type, data] : Registry()) {
        ATypes.push_back(type);
        AInfos.push_back(data.Info);
    }
}

void DoCreateDeviceOfType(TQVDeviceType ADevType, IPtr<IDevice>& ADevice) {
    // The result is reset first, so an unknown type or an empty constructor leaves it null.
    ADevice.reset();
    auto it = Registry().find(ADevType);
    if (it == Registry().end() || !it->second.ConstructorMethod) return;
    // A copy: the constructor may register types itself.
    TDevConstructor construct = it->second.ConstructorMethod;
    construct(ADevice);
}

bool DoGetDeviceTypeInfo(TQVDeviceType ADevType, TDevInfo& AInfo) {
    auto it = Registry().find(ADevType);
    if (it == Registry().end()) return false;
    AInfo = it->second.Info;
    return true;
}

std::string DoDeviceStateText(IDevice* ADevice) {
    if (!ADevice) return {};
    std::string text = ADevice->IsConnected()            ? "Connected"
                       : ADevice->IsConnectedElsewhere() ? "Connected to another controller"
                                                         : "Disconnected";
    // Not responding outranks version trouble, and both outrank the connection text.
    if (ADevice->IsNotResponding())
        text = "Not Responding";
    else if (!ADevice->IsUpdated())
        text = ADevice->State().Has(dsIsNotUpdated) ? "Not updated" : "Too much updated";
    return text;
}

uint32_t DoDeviceStateColor(IDevice* ADevice) {
    if (!ADevice) return clDeviceDisconnected;
    // The colour follows the same precedence as the state text.
    uint32_t color = ADevice->IsConnected()            ? clDeviceConnected
                     : ADevice->IsConnectedElsewhere() ? clDeviceConnectedElsewhere
                                                       : clDeviceDisconnected;
    if (ADevice->IsNotResponding())
        color = clDeviceNotResponding;
    else if (!ADevice->IsUpdated())
        color = clDeviceNotUpdated;
    return color;
}

} // namespace

std::string UpdateFileMissingText(const std::string& AFileName, const std::string& AFolder) {
    // The missing-file text extends the corrupt-file text with the file name and folder.
    return std::string(UpdateFileCorruptText) + "\n\"" + AFileName + "\" is not in the folder " + AFolder;
}

std::string ProgramFirmwareFolder() {
    return platform::ProgramFolder() + "Firmware/";
}

foundation::TEntryPoint<void(const TDevInfo&, TDevConstructor)> RegisterDeviceType{"RegisterDeviceType"};
foundation::TEntryPoint<void(std::vector<TQVDeviceType>&, std::vector<TDevInfo>&)> GetDeviceTypes{
    "GetDeviceTypes"};
foundation::TEntryPoint<void(TQVDeviceType, IPtr<IDevice>&)> CreateDeviceOfType{"CreateDeviceOfType"};
foundation::TEntryPoint<bool(TQVDeviceType, TDevInfo&)> GetDeviceTypeInfo{"GetDeviceTypeInfo"};
foundation::TEntryPoint<std::string(IDevice*)> DeviceStateText{"DeviceStateText"};
foundation::TEntryPoint<uint32_t(IDevice*)> DeviceStateColor{"DeviceStateColor"};
// FirmwareFolder starts with a default, the Firmware folder under the program folder. The other
// entry points get their functions only in InstallDevices.
foundation::TEntryFunction<std::string()> FirmwareFolder{"FirmwareFolder", ProgramFirmwareFolder};

void InstallDevices() {
    // The registry is emptied before the entry points are bound, so types must be registered again
    // after each install.
    Registry().clear();
    RegisterDeviceType = DoRegisterDeviceType;
    GetDeviceTypes = DoGetDeviceTypes;
    CreateDeviceOfType = DoCreateDeviceOfType;
    GetDeviceTypeInfo = DoGetDeviceTypeInfo;
    DeviceStateText = DoDeviceStateText;
    DeviceStateColor = DoDeviceStateColor;
}

void FinalizeDevices() {
    Registry().clear();
}

} // namespace devices
