/*
 * Gives an older controller its device behaviour. The name and group setters send a "Change Dev
 * Info" packet, while the password, flags and options setters publish a message through the
 * device's own message server, and discovery answers refresh identity and memory state. Update
 * pauses discovery and loads all three firmware files before it connects. It then sends the chosen
 * image through the client's legacy transfer, points any addressed UDP transport at nobody, and
 * waits for the controller to reappear as an OSC device to hand the update on. A single
 * process-wide list of registered classes makes device objects by type code.
 */
#include "devicelink/QVDevice.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "devicelink/QVServer.h"
#include "devices/QV.Device.h"
#include "foundation/Finally.h"
#include "foundation/Intf.Messages.h"
#include "osc/Intf.OSC.h"
#include "platform/Loop.h"
#include "platform/ShowMessage.h"
#include "uiseams/Intf.Progress.h"

namespace devicelink {

using foundation::IInterface;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;
using foundation::TFinally;

namespace {

// Command codes: 4 is what SendInfo sends, and 13 is the reply whose password flags
// DoPacketReceived keeps.
constexpr uint16_t cmdChangeDevInfo = 4, cmdReplyPass = 13;
constexpr uint16_t CurrentBoot = 14; // the boot loader the legacy firmware this program knows runs on

// Without a ShowMessage hook the text is dropped silently.
void Tell(const std::string& AText) {
    if (platform::ShowMessage) platform::ShowMessage(AText);
}

// Only the first "%s" is replaced, and text without one comes back unchanged. For example,
// UpdateFileBadText with "updater.dest" gives "Update File not found or corrupted: updater.dest".
std::string WithName(const char* AFormat, const std::string& AName) {
    std::string text = AFormat;
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, AName);
    return text;
}

// The progress window's ticket of one step of an update, released on every way out unless the
// user's interrupt released it already (its number may name another ticket by then).
class TUpdateTicket {
public:
    // The interrupt callback captures the shared flag, not this, so a call after the ticket is
    // gone still writes to a live bool. Without a progress manager the ticket stays -1, Step and
    // release do nothing, and Interrupted stays false.
    TUpdateTicket(int32_t ASteps, const std::string& ATitle)
        : FProgress(ui::GetProgressManager ? ui::GetProgressManager() : IPtr<ui::IProgressManager>()) {
        if (FProgress)
            FTicket = FProgress->getTicket(
                ASteps, [flag = FInterrupted] { *flag = true; }, ATitle);
    }
    ~TUpdateTicket() {
        if (FProgress && !*FInterrupted) FProgress->releaseTicket(FTicket);
    }
    TUpdateTicket(const TUpdateTicket&) = delete;
    TUpdateTicket& operator=(const TUpdateTicket&) = delete;
    void Step() {
        if (FProgress && !*FInterrupted) FProgress->incTicket(FTicket, 1);
    }
    bool Interrupted() const { return *FInterrupted; }

private:
    IPtr<ui::IProgressManager> FProgress;
    std::shared_ptr<bool> FInterrupted = std::make_shared<bool>(false);
    int32_t FTicket = -1;
};

// A function-local static is built on first use, so a class registered from another static
// initialiser still finds a constructed list.
std::vector<TQVDeviceClass>& ClassList() {
    static std::vector<TQVDeviceClass> list;
    return list;
}

} // namespace

// With no factory hook there is no message server, and Publish then does nothing.
TQVDevice::TQVDevice(std::string APhysicalAddr) : fPhysicalAddr(std::move(APhysicalAddr)) {
    if (foundation::NewMsgServer) FMsgServer = foundation::NewMsgServer();
}

TQVDevice::~TQVDevice() = default;

void TQVDevice::AfterConstructionSafe() {
    TQVClient::AfterConstructionSafe();
    // The interface holds the device uncounted; built once the device can be counted.
    if (devices::CreateEthernetIntf) FDevMedia = devices::CreateEthernetIntf(this);
}

// IDevice and ILegacyDevice are answered here. Every other interface goes to the client.
HRESULT TQVDevice::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IDevice>(this, IID, Obj) || OfferInterface<ILegacyDevice>(this, IID, Obj)) return S_OK;
    return TQVClient::QueryOwnInterface(IID, Obj);
}

void TQVDevice::Publish(const TGUID& AType, const foundation::TMsgParams& AParams) {
    if (FMsgServer) FMsgServer->NotifyMsg(Identity(), AType, AParams);
}

void TQVDevice::SendInfo(uint32_t ATipoInfo, const std::string& AName, const std::string& AGroup) {
    pkt_cambiaInfo p;
    p.tipoInfo = ATipoInfo;
    p.info = AName;
    p.group = AGroup;
    enviaPkt(p, cmdChangeDevInfo);
}

// An equal value sends nothing and raises no refresh. Otherwise the local name changes first, then
// the packet goes out, then deRefresh.
void TQVDevice::SetName(const std::string& Value) {
    if (Value == fInfo) return;
    fInfo = Value;
    SendInfo(1, Value, {});
    DoDeviceNotify(deRefresh);
}

void TQVDevice::SetGroup(const std::string& Value) {
    if (Value == fGrupo) return;
    fGrupo = Value;
    SendInfo(2, {}, Value);
    DoDeviceNotify(deRefresh);
}

// Nothing is stored or sent to the device here: the device, flags and password travel only as
// message parameters.
void TQVDevice::SetPassword(int32_t APassword, int32_t APassFlags) {
    IDevice* me = this;
    Publish(foundation::msgDevPasswordSet, {&me, &APassFlags, &APassword});
}

void TQVDevice::SetPasswordFlags(uint32_t AFlags) {
    if (AFlags == fpassWordFlags) return;
    fpassWordFlags = AFlags;
    IDevice* me = this;
    Publish(foundation::msgDevPasswordFlagsChanged, {&me, &fpassWordFlags});
}

// Unlike SetPasswordFlags, this publishes even when the value is unchanged.
void TQVDevice::SetOptions(uint32_t AOptions) {
    FOptions = AOptions;
    IDevice* me = this;
    Publish(foundation::msgDevOptionsChanged, {&me, &FOptions});
}

// The one interface is returned only when its media's name matches. It is empty when there is no
// interface, no media or another name.
IPtr<IQV_Media_Intf> TQVDevice::getHwIntfByMedia(const std::string& AMediaName) {
    if (!FDevMedia) return {};
    auto media = FDevMedia->Media();
    return media && media->GetName() == AMediaName ? FDevMedia : IPtr<IQV_Media_Intf>();
}

// A boot or firmware above what this program knows makes the device super-updated, even when the
// other is below. For example, boot 15 with firmware under latest is super-updated. Both equal
// gives neither state.
TDeviceState TQVDevice::State() {
    TDeviceState s;
    if (!IsConnectable()) s.Include(devices::dsIsNotConnectable);
    if (fNotResponding) s.Include(devices::dsIsNotResponding);
    const uint32_t latest = getLatestVersion();
    if (vBoot() > CurrentBoot || vDisp() > latest)
        s.Include(devices::dsIsSuperUpdated);
    else if (vBoot() < CurrentBoot || vDisp() < latest)
        s.Include(devices::dsIsNotUpdated);
    return s;
}

// A nonzero primeraVez means the controller was never named, so it gets the default group and its
// physical address as name. An empty group becomes NoGroupText, numConfig 255 becomes -1 for no
// preset, and fNotResponding is cleared because the device answered.
void TQVDevice::UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const std::string& ALogicalAddr) {
    TQVClient::UpdateFromDiscover(ADiscover, ALogicalAddr);
    std::string name, group;
    if (ADiscover.primeraVez != 0) {
        group = DefaultGroupText;
        name = fPhysicalAddr;
    } else {
        group = ADiscover.GrupoText();
        name = ADiscover.InfoText();
    }
    primeraVez = ADiscover.primeraVez != 0;
    mInv = ADiscover.memInv;
    // A device whose memory is not valid has no password flags worth keeping.
    fpassWordFlags = ADiscover.memInv != 0 ? 0 : ADiscover.flagsPassword;
    fInfo = name;
    fNotResponding = false;
    fGrupo = group.empty() ? NoGroupText : group;
    // The link itself: the PX and Strata classes answer IsConnected for a present controller.
    yaConectado = ADiscover.yaConectado != 0 && !fConnected.load();
    fEditingConfig = ADiscover.numConfig == 255 ? -1 : ADiscover.numConfig;
}

// Only a lost link marks the device not responding. The next discovery answer clears it.
void TQVDevice::DoDisconnected(bool AForced) {
    if (AForced) fNotResponding = true;
    TQVClient::DoDisconnected(AForced);
}

// The cast guards the read: a packet with command 13 of another type leaves the flags untouched.
void TQVDevice::DoPacketReceived(pkt_postCabecera& APacket, const TBytes& AData) {
    if (APacket.orden == cmdReplyPass)
        if (auto* reply = dynamic_cast<pkt_replyPassword*>(&APacket)) fpassWordFlags = reply->flagsPass;
    TQVClient::DoPacketReceived(APacket, AData);
}

std::string TQVDevice::GetCustomInfo(const std::string&) {
    return "Physical Address: " + fPhysicalAddr;
}

// The local reference keeps the object alive while removal listeners drop theirs.
void TQVDevice::Discard() {
    IPtr<IInterface> keep(Identity());
    DoDeviceNotify(deRemovedDevice);
}

// Only the low seven bits of the type are used. Type 0x92 gives "updater18.dest", and type 5 with
// hardware 2 gives "updater5_2.dest".
std::string TQVDevice::OwnUpdaterFile() {
    std::string name = "updater" + std::to_string(getTipo() & 0x7F);
    if (vHardware() != 0) name += "_" + std::to_string(vHardware());
    return name + ".dest";
}

// ---- Update

void TQVDevice::Update() {
    // A second call during an update returns at once. TFinally clears the flag and resumes
    // discovery on every way out, including a cancel from ConfirmUpdate.
    if (FIsUpdating) return;
    IPtr<IInterface> keep(Identity());
    // Discovery pauses for the whole update: a pass would drop the device while it restarts.
    if (auto* server = TarvexServer()) server->BeginDeviceUpdate();
    FIsUpdating = true;
    TFinally end([this] {
        FIsUpdating = false;
        if (auto* server = TarvexServer()) server->EndDeviceUpdate();
    });
    if (!ConfirmUpdate()) DoUpdate();
}

bool TQVDevice::DoUpdate() {
    IPtr<IInterface> keep(Identity());
    FTransferCompleted = false;
    TUpdateTicket ticket(2, "Updating");
    // A device with current firmware and memory state other than 1 reports success without loading
    // anything.
    if (NotUpdated() == 0 && mInv != 1) return false; // nothing to do

    // Each file whole and sound before anything goes out; the one sent is sent from these bytes.
    struct TFile {
        std::string Name;
        uint16_t TypeCode;
    };
    const TFile files[] = {
        {OwnUpdaterFile(), uint16_t(getTipo() & 0xFF)}, {"updater.dest", 8}, {"updaterB.dest", 2}};
    const std::string folder = devices::FirmwareFolder();
    std::vector<TBytes> images;
    // The first file that fails to load is named to the user, and the update stops before
    // connecting.
    for (const TFile& f : files) {
        auto image = devices::LoadDestFile(folder + f.Name, f.TypeCode);
        if (!image) {
            Tell(WithName(UpdateFileBadText, f.Name));
            return true;
        }
        images.push_back(image->Bytes());
    }
    if (!Connect()) return true;
    // Memory state 3 sends updaterB.dest with version 14; otherwise updater.dest goes with 0. A
    // protocol version outside 4..65534 leaves failed true without sending.
    const bool second = mInv == 3;
    const uint16_t version = vProt();
    bool failed = true;
    if (version >= 4 && version <= 65534)
        failed = enviaUpdateV4(images[second ? 2 : 1], second ? 14 : 0, version);
    FTransferCompleted = !failed;
    // The step counts whether or not the transfer succeeded.
    ticket.Step();
    // A transport of the device's that was pointed anywhere talks to nobody from now on.
    if (FDevMedia)
        if (auto udp = Supports<osc::IOSCServer_UDP>(FDevMedia->GetOSCServer());
            udp && udp->GetIPAddr() != "0.0.0.0") {
            try {
                udp->SetUDP(0, 0, "0.0.0.0");
            } catch (...) { // a transport that cannot reopen stays closed, which is what is wanted
            }
        }
    // The OSC wait runs only after a completed transfer the user did not interrupt.
    if (!failed && !ticket.Interrupted()) StartOSCUpdate(fPhysicalAddr);
    return failed;
}

bool TQVDevice::StartOSCUpdate(const std::string& APhyAddr) {
    // With the limit at 0 or below, or no server hook, this returns false without waiting.
    if (OSCReturnLimitMs <= 0 || !devices::QVServer) return false;
    TUpdateTicket ticket(1, "Waiting for the device");
    IPtr<IDevice> found;
    const auto back = [&] {
        auto* server = devices::QVServer();
        if (!server) return false;
        auto device = server->getDevicesSN(APhyAddr);
        // A device answering ILegacyDevice is skipped, so the old object with the same serial
        // number never counts as the device coming back.
        if (device && !Supports<ILegacyDevice>(device)) found = device;
        return bool(found);
    };
    platform::RunLoopUntil([&] { return back() || ticket.Interrupted(); }, OSCReturnLimitMs);
    if (!found) {
        if (!ticket.Interrupted()) Tell(OSCNotBackText);
        return false;
    }
    ticket.Step();
    found->UpdateContinueFromOldQVDevice();
    return true;
}

// ---- Device classes

void TQVDeviceClassList::Register(TQVDeviceClass AClass) {
    ClassList().push_back(std::move(AClass));
}

void TQVDeviceClassList::Clear() {
    ClassList().clear();
}

const std::vector<TQVDeviceClass>& TQVDeviceClassList::Classes() {
    return ClassList();
}

// Only the low byte selects the class, so 0x0112 looks for 0x12. The first registered match with a
// Create wins, and classes without one are skipped.
IPtr<TQVDevice> CreateFromType(const std::string& APhysicalAddr, uint16_t subTypeDevice) {
    const uint16_t tipo = subTypeDevice & 0xFF;
    for (const auto& c : ClassList())
        if (c.Tipo == tipo && c.Create) return c.Create(APhysicalAddr);
    return {};
}

} // namespace devicelink
