/*
 * Links a DMX interface and a show memory to a remote controller over OSC. TDMXOSCDelegate
 * registers channel, array, universe and blackout handlers on the root object's method receiver
 * and applies what arrives to the interface. It also sends local changes as one-message bundles
 * through the OSC server. TDMXStorageDelegateOSC adds scene, show, fade, stand, speed and live
 * handlers and turns storage commands into outgoing messages. It backs up and restores the
 * controller's memory through TTransfer, which asks one question at a time and runs the message
 * loop until the reply comes. TOSCShowOutput assembles a receiver, a UDP server, the storage
 * delegate and its interface into one named object, which its factory opens on a local port.
 */
#include "dmx/DMX.Delegate.OSC.h"

#include <algorithm>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/Text.h"
#include "osc/OSC.Server.h"
#include "platform/Loop.h"
#include "uiseams/Intf.Progress.h"

namespace dmx {

using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;
using osc::IOSCMethod;
using osc::IOSCServer;
using osc::TOSCMethodFootprint;

namespace {

// Received and sent.
const TOSCMethodFootprint fpDMXCh{"/dmx/ch/*", "f",       "DMX Channel Value", "", "Value", "Value (0-255)",
                                  "",          "Channel", "Channel (1-512)"};
// Handled like fpDMXCh by the same handler, and listed among the storage addresses.
const TOSCMethodFootprint fpSetDMXCh{
    "/dmx/set/ch/*",  "f", "DMX Channel Value", "", "Value", "Value (0-255)", "", "Channel",
    "Channel (1-512)"};
// Sixty-four integer arguments, each carrying four channels high byte first, so one message covers
// up to 256 channels starting at the channel in its address.
const TOSCMethodFootprint fpDMXArray{"/dmx/set/ch/array/*", std::string(64, 'i')};
// The whole universe as one blob, applied through SetDMX unless array messages have been seen.
const TOSCMethodFootprint fpDMXUniverse{"/dmx/set/ch", "b"};
const TOSCMethodFootprint fpBlackOut{"/dmx/set/black_out",   "f", "Black Out", "", "BlackOut",
                                     "Blackout active (0-1)"};
const TOSCMethodFootprint fpClear{
    "/dmx/set/clear", "f", "Clear", "", "Exec", "Set all zero (If 1. If 0, it is ignored)"};
const TOSCMethodFootprint fpFull{
    "/dmx/set/set", "f", "Full", "", "Exec", "Set all full (If 1. If 0, it is ignored)"};
const TOSCMethodFootprint fpAddUDP{"/osc/add/UDP",
                                   "i",
                                   "Register Listener",
                                   "",
                                   "Port",
                                   "Port to listen for the data (or 0 to use \"in\" port)"};
const TOSCMethodFootprint fpDelUDP{"/osc/del/UDP",
                                   "i",
                                   "Unregister Listener",
                                   "",
                                   "Port",
                                   "Port registered previously (or 0 to use \"in\" port)"};

const TOSCMethodFootprint fpPlayShow{"/dmx/play/show", "i", "Play Show", "Play a show"};
const TOSCMethodFootprint fpPlayShowStopGo{"/dmx/play/show_stpgo", "i", "Play Show S&G",
                                           "Play a show in stop & go mode."};
const TOSCMethodFootprint fpPlayScene{"/dmx/play/scene", "i", "Play Scene", "Play a scene"};
const TOSCMethodFootprint fpPlayStop{"/dmx/play/show/stop", "f", "Stop", "Stop show"};
const TOSCMethodFootprint fpPlayNext{"/dmx/play/show/next", "f", "Play Next Scene", "Next scene in S&G Mode"};
const TOSCMethodFootprint fpPlayPrev{"/dmx/play/show/prev", "f", "Play Prev Scene",
                                     "Previous scene in S&G Mode"};
const TOSCMethodFootprint fpPlaySpeed{
    "/dmx/play/show/speed",
    "f",
    "Play Speed",
    "Set overal show speed.",
    "Speed",
    "Overal speed in 1/x (1 is normal, 2 is double slow, 0.5 is double fast...)"};
// Only received: its integer argument is turned into the current scene by DoSceneMethod.
const TOSCMethodFootprint fpPlayingScene{"/dmx/play/show/scene", "i"};
const TOSCMethodFootprint fpEditShow{"/dmx/edit/show", "i", "Edit Show", "Changes the editing show"};
const TOSCMethodFootprint fpEditScene{"/dmx/edit/scene", "i", "Edit Scene", "Changes the editing scene"};
const TOSCMethodFootprint fpEditRec{"/dmx/edit/rec", "", "Rec",
                                    "Applies the changes while editing a scene / show"};
const TOSCMethodFootprint fpEditAddScene{"/dmx/edit/addScene", "f", "Edit Add Scene"};
const TOSCMethodFootprint fpEditDelScene{"/dmx/edit/delScene", "f", "Edit Del Scene"};
const TOSCMethodFootprint fpEditNext{"/dmx/edit/next", "f", "Edit Next Scene"};
const TOSCMethodFootprint fpEditPrev{"/dmx/edit/prev", "f", "Edit Prev Scene"};
const TOSCMethodFootprint fpEditDelShow{"/dmx/edit/delShow", "f", "Edit Del Show"};
const TOSCMethodFootprint fpEditFade{"/dmx/set/fade", "f", "Edit Fade",
                                     "Set fade time of the current editing scene."};
const TOSCMethodFootprint fpEditStand{"/dmx/set/stand", "f", "Edit Stand",
                                      "Set stand time of the current editing scene."};
const TOSCMethodFootprint fpGoLive{"/dmx/edit/goLive", "f", "Live Mode"};
// No arguments; sent only when edit mode is turned off.
const TOSCMethodFootprint fpProgramming{"/Programming", ""};
const TOSCMethodFootprint fpClearMem{"/dmx/edit/clearMem", "f"};
const TOSCMethodFootprint fpShowsInfoGet{"/dmx/edit/showsInfo/get", ""};
const TOSCMethodFootprint fpShowsInfo{"/dmx/edit/showsInfo", "b"};
const TOSCMethodFootprint fpShowsInfoSet{"/dmx/edit/showsInfo/set", "b"};
const TOSCMethodFootprint fpSceneInfoGet{"/dmx/edit/sceneInfo/get", "i"};
// Eight arguments: scene index, used, previous, next, show, duration, fade duration and the
// channel blob. Save and restore read and write them in this order.
const TOSCMethodFootprint fpSceneInfo{"/dmx/edit/sceneInfo", "iiiiiiib"};
const TOSCMethodFootprint fpSceneInfoSet{"/dmx/edit/sceneInfo/set", "iiiiiiib"};

// The port reported to the controller when the OSC server offers no UDP interface.
constexpr uint16_t DefaultForeignPort = 8000;

// The number a received address carries where its footprint has the wildcard. Not a whole decimal
// integer: the conversion error, which the receiver swallows.
int64_t AddressNumber(IOSCMethod* AMethod, const TOSCMethodFootprint& AFootprint) {
    const std::string text = AMethod->getNameParametersRx(AFootprint, 0);
    int64_t n = 0;
    if (!foundation::WholeNumber(text, n))
        throw foundation::Exception("'" + text + "' is not a valid integer value");
    return n;
}

// A channel number of the wire as an index of the interface: -1 is the master, 1 to 512 the
// channels; anything else (0, -2, beyond the universe) names nothing we may write.
bool ChannelIndex(int64_t AChannel, int32_t& AIndex) {
    // The master passes through unchanged. 1 gives index 0 and 512 gives 511, while 0 or 513
    // return false and leave AIndex as it was.
    if (AChannel == DMXChMaster) {
        AIndex = DMXChMaster;
        return true;
    }
    if (AChannel < 1 || AChannel > DMXChannels) return false;
    AIndex = int32_t(AChannel - 1);
    return true;
}

// Little-endian, for the stored scene records only; the OSC arguments carry whole integers.
void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

const std::vector<const TOSCMethodFootprint*>& StorageFootprints() {
    // Built once on first call; the pointers stay valid because the footprints are namespace-scope
    // constants.
    static const std::vector<const TOSCMethodFootprint*> list{
        &fpSetDMXCh,  &fpBlackOut, &fpClear,        &fpFull,         &fpPlayShow,    &fpPlayShowStopGo,
        &fpPlayScene, &fpPlayStop, &fpPlayNext,     &fpPlayPrev,     &fpGoLive,      &fpEditShow,
        &fpEditScene, &fpEditRec,  &fpEditAddScene, &fpEditDelScene, &fpEditDelShow, &fpEditNext,
        &fpEditPrev,  &fpEditFade, &fpEditStand,    &fpPlaySpeed};
    return list;
}

// ---- TSceneInfo

std::array<uint8_t, TSceneInfo::Size> TSceneInfo::ToBytes() const {
    // Layout: bytes 0 to 3 hold Used, Prev, Next and Show, bytes 4 to 7 the duration and 8 to 11
    // the fade duration, each little-endian. The channel data starts at byte 12.
    std::array<uint8_t, Size> b{};
    b[0] = Used;
    b[1] = Prev;
    b[2] = Next;
    b[3] = Show;
    PutLE32(&b[4], Duration);
    PutLE32(&b[8], Fade_duration);
    std::copy(Data.begin(), Data.end(), b.begin() + 12);
    return b;
}

// Reads a full record of Size bytes from ABytes; the caller must supply that many.
TSceneInfo TSceneInfo::FromBytes(const uint8_t* ABytes) {
    TSceneInfo s;
    s.Used = ABytes[0];
    s.Prev = ABytes[1];
    s.Next = ABytes[2];
    s.Show = ABytes[3];
    s.Duration = GetLE32(ABytes + 4);
    s.Fade_duration = GetLE32(ABytes + 8);
    std::copy_n(ABytes + 12, s.Data.size(), s.Data.begin());
    return s;
}

// ---- TDMXOSCDelegate

TDMXOSCDelegate::TDMXOSCDelegate(IInterface* AController, IOSCServer* AOSCServer)
    : TIaAObject(AController), FOSCServer(AOSCServer) {}

HRESULT TDMXOSCDelegate::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IDMXInterfaceDelegate>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TDMXOSCDelegate::DoAfterControllerConstruction() {
    IInterface* root = GetRootIntf();
    // Both are raw pointers found through the root. Methods are registered only when a receiver
    // exists, so a delegate without one can only send.
    FDMXInterface = Supports<IDMXInterface>(root).get();
    FOSCMethodReceiver = Supports<osc::IOSCMethodReceiverDefault>(root).get();
    if (FOSCMethodReceiver) CreateOSCMethods();
}

// Deletes every registered method from the receiver and drops all borrowed pointers. Afterwards
// the Changed methods do nothing, and sends are dropped because FOSCServer is null.
void TDMXOSCDelegate::Unbind() {
    if (FOSCMethodReceiver)
        for (const auto& m : FRegistered)
            FOSCMethodReceiver->DeleteOSCMethod(m.get());
    FRegistered.clear();
    FOSCMethodReceiver = nullptr;
    FDMXInterface = nullptr;
    FOSCServer = nullptr;
}

void TDMXOSCDelegate::AddOSCMethod(const TOSCMethodFootprint& AFootprint, osc::TOSCCallBack ACallback) {
    // Without a receiver nothing is registered. Each method is kept in FRegistered so that Unbind
    // and DeleteOSCMethod can remove it later.
    if (!FOSCMethodReceiver) return;
    auto m = osc::CreateOSCMethod();
    m->FromFootprint(AFootprint);
    FOSCMethodReceiver->AddOSCMethod(m.get(), std::move(ACallback));
    FRegistered.push_back(m);
}

void TDMXOSCDelegate::DeleteOSCMethod(const TOSCMethodFootprint& AFootprint) {
    // A fresh method built from the footprint serves only as a key. FRegistered loses every entry
    // compatible with it, so a footprint registered twice goes in one call.
    auto m = osc::CreateOSCMethod();
    m->FromFootprint(AFootprint);
    if (FOSCMethodReceiver) FOSCMethodReceiver->DeleteOSCMethod(m.get());
    std::erase_if(FRegistered, [&](const IPtr<IOSCMethod>& r) { return r->IsCompatible(m.get()); });
}

void TDMXOSCDelegate::CreateOSCMethods() {
    // One handler serves the four channel footprints; DoDMXMethod tells them apart by
    // compatibility.
    auto dmx = [this](IOSCServer* s, IOSCMethod* m) { DoDMXMethod(s, m); };
    AddOSCMethod(fpDMXArray, dmx);
    AddOSCMethod(fpDMXCh, dmx);
    // The controller reports on this address too; without it those reports would be lost.
    AddOSCMethod(fpSetDMXCh, dmx);
    AddOSCMethod(fpDMXUniverse, dmx);
    AddOSCMethod(fpBlackOut, [this](IOSCServer* s, IOSCMethod* m) { DoBlackOutMethod(s, m); });
}

IPtr<IOSCMethod> TDMXOSCDelegate::Build(const TOSCMethodFootprint& AFootprint) {
    // Every outgoing message is built here, with local feedback turned off.
    auto m = osc::CreateOSCMethod();
    m->FromFootprint(AFootprint);
    m->SetLocalFeedback(false);
    return m;
}

void TDMXOSCDelegate::SendOne(const IPtr<IOSCMethod>& AMethod) {
    // Without a server, every send is dropped without error.
    if (!FOSCServer) return;
    FOSCServer->SendBundle({AMethod}, 1);
}

void TDMXOSCDelegate::SendFloat(const TOSCMethodFootprint& AFootprint, float AValue) {
    auto m = Build(AFootprint);
    m->getParameters(0)->SetAsFloat(AValue);
    SendOne(m);
}

void TDMXOSCDelegate::SendInt(const TOSCMethodFootprint& AFootprint, int32_t AValue) {
    auto m = Build(AFootprint);
    m->getParameters(0)->SetAsInt(AValue);
    SendOne(m);
}

void TDMXOSCDelegate::ChangedDMX(int32_t Index, int32_t Value) {
    if (!FDMXInterface) return;
    // Universe-wide changes are not reported. An all-channels change becomes one full or clear
    // command with the argument 1.0.
    if (Index == DMXChUniverse) return;
    if (Index == DMXChAllChannels) return SendFloat(Value != 0 ? fpFull : fpClear, 1.0f);
    if (Index != DMXChMaster && (Index < 0 || Index >= DMXChannels)) return;
    auto m = Build(fpDMXCh);
    // The wire number counts from 1, so index 0 goes out as channel 1; the master keeps its own
    // number.
    m->setNameParametersValueTx(0, std::to_string(Index == DMXChMaster ? DMXChMaster : Index + 1));
    // The value sent is read back from the interface; the Value argument is not used.
    m->getParameters(0)->SetAsFloat(float(FDMXInterface->getDMXCh(Index)));
    SendOne(m);
}

void TDMXOSCDelegate::ChangedActive() {
    if (!FDMXInterface) return;
    // Deactivation unregisters with port 0. Activation first tells the controller which port to
    // answer to, then registers with port 0.
    if (!FDMXInterface->GetActive()) return SendInt(fpDelUDP, 0);
    // The controller answers to the port our transport listens on, which need not be the default.
    uint16_t port = DefaultForeignPort;
    // The local port the UDP transport listens on.
    if (auto udp = Supports<osc::IOSCServer_UDP>(FOSCServer)) port = udp->GetLPort();
    SendInt(osc::FPortFootprint, port);
    SendInt(fpAddUDP, 0);
}

void TDMXOSCDelegate::ChangedBlackOut() {
    if (!FDMXInterface) return;
    SendFloat(fpBlackOut, FDMXInterface->GetBlackOut() ? 1.0f : 0.0f);
}

void TDMXOSCDelegate::DoDMXMethod(IOSCServer*, IOSCMethod* AMethod) {
    if (!FDMXInterface || !AMethod) return;
    IPtr<IInterface> hold(GetRootIntf()); // a handler may drop the last outside reference
    TDelegateUpdate updating(FDMXInterface);
    // ch and set/ch are handled alike. A channel number that names nothing drops the message, and
    // a non-integer address raises through AddressNumber. The value keeps its low 8 bits, so 300
    // becomes 44.
    for (const auto* fp : {&fpDMXCh, &fpSetDMXCh}) {
        if (!AMethod->IsCompatible(*fp)) continue;
        int32_t index = 0;
        if (ChannelIndex(AddressNumber(AMethod, *fp), index))
            FDMXInterface->setDMXCh(index, uint8_t(AMethod->getParameters(0)->GetAsInt() & 0xFF));
        return;
    }
    if (AMethod->IsCompatible(fpDMXArray)) {
        // From the first array message on, whole-universe blob messages are ignored for the life
        // of the delegate.
        FHasMultiArrays = true;
        const int64_t start = AddressNumber(AMethod, fpDMXArray);
        if (start < 1 || start > DMXChannels) return;
        for (int32_t k = 0; k < AMethod->GetOSCParameterCount(); ++k) {
            const uint32_t v = uint32_t(AMethod->getParameters(k)->GetAsInt());
            for (int j = 0; j < 4; ++j) {
                // Example: start 5 and argument k=1 holding 0x0A0B0C0D give indices 8 to 11 the
                // values 0x0A, 0x0B, 0x0C and 0x0D. Writing stops at the first index beyond 511,
                // so a start near the end writes only the channels that fit.
                const int64_t index = start - 1 + 4 * int64_t(k) + j;
                if (index >= DMXChannels) return;
                FDMXInterface->setDMXCh(int32_t(index), uint8_t(v >> (24 - 8 * j)));
            }
        }
        return;
    }
    if (!FHasMultiArrays && AMethod->IsCompatible(fpDMXUniverse))
        FDMXInterface->SetDMX(AMethod->getParameters(0)->GetAsBlob());
}

void TDMXOSCDelegate::DoBlackOutMethod(IOSCServer*, IOSCMethod* AMethod) {
    if (!FDMXInterface || !AMethod || AMethod->GetOSCParameterCount() < 1) return;
    IPtr<IInterface> hold(GetRootIntf());
    TDelegateUpdate updating(FDMXInterface);
    // Any nonzero integer turns blackout on; zero turns it off.
    FDMXInterface->SetBlackOut(AMethod->getParameters(0)->GetAsInt() != 0);
}

// ---- TDMXStorageDelegateOSC

TDMXStorageDelegateOSC::TDMXStorageDelegateOSC(IInterface* AController, IOSCServer* AOSCServer,
                                               int32_t ANScenes, uint32_t ANShows)
    : TDMXOSCDelegate(AController, AOSCServer), FNScenes(std::max(ANScenes, 0)), FNShows(ANShows) {}

HRESULT TDMXStorageDelegateOSC::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IDMXStorageInterfaceDelegate>(this, IID, Obj)) return S_OK;
    return TDMXOSCDelegate::QueryOwnInterface(IID, Obj);
}

void TDMXStorageDelegateOSC::DoAfterControllerConstruction() {
    TDMXOSCDelegate::DoAfterControllerConstruction();
    // Found after the base has set its pointers. By then the base has already registered the
    // channel methods and those of CreateOSCMethods.
    FStorageInterface = Supports<IDMXStorageInterface>(GetRootIntf()).get();
}

void TDMXStorageDelegateOSC::CreateOSCMethods() {
    TDMXOSCDelegate::CreateOSCMethods();
    using Handler = void (TDMXStorageDelegateOSC::*)(IOSCServer*, IOSCMethod*);
    // Each entry's member handler is wrapped in a lambda that captures this, so all of them go
    // through AddOSCMethod and can be removed by Unbind.
    const std::pair<const TOSCMethodFootprint*, Handler> table[] = {
        {&fpEditFade, &TDMXStorageDelegateOSC::DoFadeMethod},
        {&fpEditStand, &TDMXStorageDelegateOSC::DoStandMethod},
        {&fpEditScene, &TDMXStorageDelegateOSC::DoEditSceneMethod},
        {&fpEditShow, &TDMXStorageDelegateOSC::DoEditShowMethod},
        {&fpGoLive, &TDMXStorageDelegateOSC::DoGoLiveMethod},
        {&fpPlayingScene, &TDMXStorageDelegateOSC::DoSceneMethod},
        {&fpPlaySpeed, &TDMXStorageDelegateOSC::DoSpeedMethod},
    };
    for (const auto& entry : table)
        AddOSCMethod(*entry.first, [this, handler = entry.second](IOSCServer* s, IOSCMethod* m) {
            (this->*handler)(s, m);
        });
}

// Does nothing without a storage interface. Otherwise it holds a reference to the root for the
// handler's duration and runs it inside a TDelegateUpdate scope on the storage interface.
void TDMXStorageDelegateOSC::Updating(const std::function<void(IDMXStorageInterface*)>& AReceived) {
    if (!FStorageInterface) return;
    IPtr<IInterface> hold(GetRootIntf());
    TDelegateUpdate updating(FStorageInterface);
    AReceived(FStorageInterface);
}

namespace {
float FirstFloat(IOSCMethod* m) {
    // A message without arguments reads as 0 rather than failing.
    return m->GetOSCParameterCount() > 0 ? m->getParameters(0)->GetAsFloat() : 0.0f;
}
int32_t FirstInt(IOSCMethod* m) {
    return m->GetOSCParameterCount() > 0 ? m->getParameters(0)->GetAsInt() : 0;
}
// A show or scene number of the wire (from 1, in its low 8 bits as a signed value) as an index
// from 0; 0, negative numbers and numbers beyond ACount name none (-1), so that no list is ever
// indexed with what a peer made up.
int32_t WireIndex(IOSCMethod* m, int64_t ACount) {
    // Examples: 3 gives 2. 0 gives -1, and so does 200, which reads as -56 as a signed byte. 101
    // with ACount 100 gives -1, and 257 keeps its low byte 1 and gives 0.
    const int32_t n = int8_t(uint8_t(FirstInt(m) & 0xFF));
    return n >= 1 && n <= ACount ? n - 1 : -1;
}
} // namespace

void TDMXStorageDelegateOSC::DoFadeMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) { s->SetSceneEditingFade(FirstFloat(AMethod)); });
}
void TDMXStorageDelegateOSC::DoStandMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) { s->SetSceneEditingStand(FirstFloat(AMethod)); });
}
void TDMXStorageDelegateOSC::DoSpeedMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) { s->SetShowSpeed(FirstFloat(AMethod)); });
}
void TDMXStorageDelegateOSC::DoGoLiveMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) { s->SetLiveMode(FirstInt(AMethod) != 0); });
}
void TDMXStorageDelegateOSC::DoSceneMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) { s->SetSceneCurrent(WireIndex(AMethod, FNScenes)); });
}
void TDMXStorageDelegateOSC::DoEditShowMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) {
        // Show and scene edits apply only in edit mode. A number that names nothing arrives as -1
        // and is passed on as such.
        if (s->GetEditMode()) s->EditShow(WireIndex(AMethod, FNShows));
    });
}
void TDMXStorageDelegateOSC::DoEditSceneMethod(IOSCServer*, IOSCMethod* AMethod) {
    Updating([&](IDMXStorageInterface* s) {
        if (s->GetEditMode()) s->EditScene(WireIndex(AMethod, FNScenes));
    });
}

void TDMXStorageDelegateOSC::GetShowsScenesCount(int32_t& AShows, int32_t& AScenes) {
    // The unsigned show count is capped so that it fits the signed out-parameter.
    AShows = int32_t(std::min<uint32_t>(FNShows, INT32_MAX));
    AScenes = FNScenes;
}

void TDMXStorageDelegateOSC::PlayShow(int32_t AShow, bool AStopAndGo) {
    // Indices are zero-based here and go out on the wire counting from 1.
    SendInt(AStopAndGo ? fpPlayShowStopGo : fpPlayShow, AShow + 1);
}

void TDMXStorageDelegateOSC::PlayScene(int32_t AScene) {
    SendInt(fpPlayScene, AScene + 1);
}

void TDMXStorageDelegateOSC::PlayMakeAction(TPlayAction AAction) {
    switch (AAction) {
    case paStop:
        return SendFloat(fpPlayStop, 1.0f);
    case paNext:
        return SendFloat(fpPlayNext, 1.0f);
    case paPrev:
        return SendFloat(fpPlayPrev, 1.0f);
    }
}

void TDMXStorageDelegateOSC::ClearMemory() {
    SendFloat(fpClearMem, 1.0f);
}

void TDMXStorageDelegateOSC::SetEditMode(bool Value) {
    // Only leaving edit mode sends anything: the bare programming message. Entering it sends
    // nothing.
    if (!Value) SendOne(Build(fpProgramming));
}

void TDMXStorageDelegateOSC::SetLiveMode(bool Value) {
    SendFloat(fpGoLive, Value ? 1.0f : 0.0f);
}

void TDMXStorageDelegateOSC::EditShow(int32_t AShow) {
    SendInt(fpEditShow, AShow + 1);
}

void TDMXStorageDelegateOSC::EditScene(int32_t AScene) {
    SendInt(fpEditScene, AScene + 1);
}

void TDMXStorageDelegateOSC::EditMakeAction(TEditAction AAction) {
    switch (AAction) {
    case eaRec:
        return SendOne(Build(fpEditRec));
    case eaAddScene:
        return SendFloat(fpEditAddScene, 1.0f);
    case eaDelScene:
        return SendFloat(fpEditDelScene, 1.0f);
    case eaNext:
        return SendFloat(fpEditNext, 1.0f);
    case eaPrev:
        return SendFloat(fpEditPrev, 1.0f);
    case eaDelShow:
        return SendFloat(fpEditDelShow, 1.0f);
    }
}

void TDMXStorageDelegateOSC::EditSetParameter(TEditParameter AParameter, float AValue) {
    switch (AParameter) {
    case epSceneFade:
        return SendFloat(fpEditFade, AValue);
    case epSceneStand:
        return SendFloat(fpEditStand, AValue);
    case epShowSpeed:
        return SendFloat(fpPlaySpeed, AValue);
    }
}

// ---- memory transfers

// One backup or restore: it keeps the device alive, owns the progress ticket and the reply
// registration, and gives both back on every way out. The reply and interrupt marks live apart
// from the transfer, because the progress window and the receiver may call after it has returned.
struct TDMXStorageDelegateOSC::TTransfer {
    // Shared through a shared_ptr, so the reply handler and the interrupt callback can still write
    // after the transfer is gone.
    struct TMarks {
        bool Replied = false;
        bool Interrupted = false;
    };

    TTransfer(TDMXStorageDelegateOSC& ADelegate, int32_t ASteps, const std::string& ATitle)
        : D(ADelegate), Root(ADelegate.GetRootIntf()), Marks(std::make_shared<TMarks>()) {
        // The checks run before the flag is set. A refused transfer throws from the constructor,
        // so no destructor runs and a running transfer keeps its flag.
        if (D.FTransferring)
            throw foundation::Exception("A memory transfer is already running on this device");
        if (!D.FOSCMethodReceiver || !D.FOSCServer)
            throw foundation::Exception("The device cannot answer: it has no OSC receiver");
        D.FTransferring = true;
        // Without a progress manager there is no window and no way to interrupt; Ticket stays -1.
        if ((Progress = ui::GetProgressManager()))
            Ticket = Progress->getTicket(
                ASteps, [marks = Marks] { marks->Interrupted = true; }, ATitle);
    }
    // Unregisters the reply handler and releases the ticket, then clears the flag, on normal
    // return and on every exception alike.
    ~TTransfer() {
        Unregister();
        if (Progress) Progress->releaseTicket(Ticket);
        D.FTransferring = false;
    }
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    void Register(const TOSCMethodFootprint& AFootprint, std::function<void(IOSCMethod*)> AOnReply) {
        // One reply address at a time: registering the next one first removes the previous one.
        Unregister();
        // The caller's parser runs before the reply is marked, so Ask returns only after the data
        // has been taken. Any message matching the footprint counts as the reply.
        D.AddOSCMethod(AFootprint, [marks = Marks, on = std::move(AOnReply)](IOSCServer*, IOSCMethod* m) {
            if (on) on(m);
            marks->Replied = true;
        });
        Registered = &AFootprint;
    }
    void Unregister() {
        if (Registered) D.DeleteOSCMethod(*Registered);
        Registered = nullptr;
    }
    // Sends and waits for the reply, running the loop meanwhile; an interrupt ends the transfer
    // silently.
    void Ask(const IPtr<IOSCMethod>& AMethod) {
        // Cleared before each question; otherwise the wait would end at once on the previous
        // answer.
        Marks->Replied = false;
        D.SendOne(AMethod);
        // The loop delivers the reply through the receiver. There is no time limit, so it waits
        // until a reply or an interrupt.
        while (!Marks->Replied && !Marks->Interrupted)
            platform::HandleMessage();
        // EAbort leaves through ~TTransfer, which unregisters and releases the ticket.
        if (Marks->Interrupted) throw foundation::EAbort();
    }
    void Step() {
        if (Progress) Progress->incTicket(Ticket, 1);
    }

    TDMXStorageDelegateOSC& D;
    IPtr<IInterface> Root;
    std::shared_ptr<TMarks> Marks;
    IPtr<ui::IProgressManager> Progress;
    int32_t Ticket = -1;
    const TOSCMethodFootprint* Registered = nullptr;
};

void TDMXStorageDelegateOSC::SaveCuesToStream(foundation::TStream& AStream) {
    // One progress step per scene; the show table adds none.
    TTransfer t(*this, FNScenes, "Saving Memory");
    // FNShows bytes. A shorter reply blob is padded with zeros and a longer one is cut.
    TBytes shows(FNShows, 0);
    t.Register(fpShowsInfo, [&shows](IOSCMethod* m) {
        const TBytes blob = m->getParameters(0)->GetAsBlob();
        std::fill(shows.begin(), shows.end(), 0);
        std::copy_n(blob.begin(), std::min(blob.size(), shows.size()), shows.begin());
    });
    t.Ask(Build(fpShowsInfoGet));
    // The stream gets FNShows show bytes, then FNScenes records of TSceneInfo::Size bytes each.
    // This is the layout LoadCuesFromStream reads back.
    AStream.Write(shows);

    TSceneInfo scene;
    t.Register(fpSceneInfo, [&scene](IOSCMethod* m) {
        // Parameter 0 is the scene index and is not read. Parameters 1 to 4 keep their low 8 bits,
        // 5 and 6 their whole 32 bits, and the blob is padded or cut to the size of Data.
        auto low8 = [m](int32_t i) { return uint8_t(m->getParameters(i)->GetAsInt() & 0xFF); };
        scene.Used = low8(1);
        scene.Prev = low8(2);
        scene.Next = low8(3);
        scene.Show = low8(4);
        scene.Duration = uint32_t(m->getParameters(5)->GetAsInt());
        scene.Fade_duration = uint32_t(m->getParameters(6)->GetAsInt());
        const TBytes blob = m->getParameters(7)->GetAsBlob();
        scene.Data.fill(0);
        std::copy_n(blob.begin(), std::min(blob.size(), scene.Data.size()), scene.Data.begin());
    });
    for (int32_t i = 0; i < FNScenes; ++i) {
        auto get = Build(fpSceneInfoGet);
        // Scenes are asked for zero-based here, unlike the play and edit commands, which go out
        // counting from 1.
        get->getParameters(0)->SetAsInt(i);
        t.Ask(get);
        // Each record is written as soon as its reply is in, so an interrupt leaves the scenes
        // read so far in the stream.
        const auto record = scene.ToBytes();
        AStream.Write(record.data(), record.size());
        t.Step();
    }
}

void TDMXStorageDelegateOSC::LoadCuesFromStream(foundation::TStream& AStream) {
    // The whole file first: a short one must fail before the controller is stopped or overwritten.
    TBytes shows(FNShows);
    AStream.ReadBuffer(shows.data(), shows.size());
    std::vector<TSceneInfo> scenes(static_cast<size_t>(FNScenes));
    for (auto& s : scenes) {
        std::array<uint8_t, TSceneInfo::Size> record;
        AStream.ReadBuffer(record.data(), record.size());
        s = TSceneInfo::FromBytes(record.data());
    }

    TTransfer t(*this, FNScenes, "Restoring Memory");
    // Stops playback before anything is overwritten; no reply is awaited for this command.
    PlayMakeAction(paStop);
    // No parser: the handler only marks the reply that ends the wait.
    t.Register(fpShowsInfo, nullptr);
    auto set = Build(fpShowsInfoSet);
    set->getParameters(0)->SetAsBlob(shows);
    t.Ask(set);

    t.Register(fpSceneInfo, nullptr);
    for (int32_t i = 0; i < FNScenes; ++i) {
        const TSceneInfo& s = scenes[size_t(i)];
        auto m = Build(fpSceneInfoSet);
        // Sent in the order the save side reads: the zero-based index first, then the record's
        // fields.
        const int32_t values[] = {
            i, s.Used, s.Prev, s.Next, s.Show, int32_t(s.Duration), int32_t(s.Fade_duration)};
        for (int32_t k = 0; k < 7; ++k)
            m->getParameters(k)->SetAsInt(values[k]);
        m->getParameters(7)->SetAsBlob(TBytes(s.Data.begin(), s.Data.end()));
        t.Ask(m);
        t.Step();
    }
}

// ---- the one-output show-memory controller on UDP

namespace {

// Owns its receiver and UDP server, joined in the constructor and parted in BeforeDestruction. The
// storage delegate gets 100 scenes and 100 shows and sends through this server.
class TOSCShowOutput : public foundation::TIaAObject, public virtual IDMXNamedInterfaceDelegate {
public:
    TOSCShowOutput(const std::string& AAddress, uint16_t APort)
        : FAddress(AAddress), FPort(APort), FReceiver(osc::CreateOSCMethodReceiverDefault()),
          FServer(osc::CreateOSCServer_UDP(nullptr)) {
        FServer->AddReceiver(FReceiver.get());
        FDelegate = Make<TDMXStorageDelegateOSC>(Identity(), FServer.get(), 100, 100);
        FIntf = NewDMXStorageInterface(FDelegate).get(); // a part of this object: not counted
    }

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IDMXNamedInterfaceDelegate>(this, IID, Obj)) return S_OK;
        // The parts answer for themselves; the root answers for them so that each finds the others.
        if (FIntf &&
            (IID == IDMXStorageInterface::IID || IID == IDMXInterface::IID || IID == IDMXNamedInterface::IID))
            return FIntf->QueryInterface(IID, Obj);
        if (FDelegate && (IID == IDMXStorageInterfaceDelegate::IID || IID == IDMXInterfaceDelegate::IID))
            return FDelegate->QueryOwnInterface(IID, Obj);
        if (FReceiver && (IID == osc::IOSCMethodReceiverDefault::IID || IID == osc::IOSCMethodReceiver::IID))
            return FReceiver->QueryInterface(IID, Obj);
        if (FServer && (IID == osc::IOSCServer::IID || IID == osc::IOSCServer_UDP::IID))
            return FServer->QueryInterface(IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    // The default name lasts until SetName gives a non-empty one. The hardware identification adds
    // the remote port to the address.
    std::string GetName() override { return FName.empty() ? "PX-40 " + FAddress : FName; }
    void SetName(const std::string& Value) override { FName = Value; }
    std::string GetHardwareID() override { return FAddress + ":" + std::to_string(FPort); }

    void Open(uint16_t ALocalPort) {
        // The remote address and port are those given at construction; only the local port comes
        // from the caller.
        Supports<osc::IOSCServer_UDP>(FServer)->SetUDP(ALocalPort, FPort, FAddress);
    }

protected:
    void BeforeDestruction() override {
        // The receiver is removed from the server before the parts are destroyed.
        if (FServer) FServer->RemoveReceiver(FReceiver.get());
    }

private:
    std::string FAddress, FName;
    uint16_t FPort;
    IPtr<osc::IOSCMethodReceiverDefault> FReceiver;
    IPtr<IOSCServer> FServer;
    TDMXStorageDelegateOSC* FDelegate = nullptr;
    IDMXStorageInterface* FIntf = nullptr;
};

IPtr<IDMXInterfaceDelegate> DoNewDMXOSCDelegate(IInterface* AController, IOSCServer* AOSCServer) {
    return IPtr<IDMXInterfaceDelegate>(Make<TDMXOSCDelegate>(AController, AOSCServer));
}

IPtr<IDMXStorageInterfaceDelegate> DoNewDMXStorageDelegateOSC(IInterface* AController, IOSCServer* AOSCServer,
                                                              int32_t ANScenes, uint32_t ANShows) {
    return IPtr<IDMXStorageInterfaceDelegate>(
        Make<TDMXStorageDelegateOSC>(AController, AOSCServer, ANScenes, ANShows));
}

IPtr<IDMXNamedInterfaceDelegate> DoNewOSCShowOutput(const std::string& AAddress, uint16_t APort,
                                                    uint16_t ALocalPort) {
    auto* output = Make<TOSCShowOutput>(AAddress, APort);
    IPtr<IDMXNamedInterfaceDelegate> result(output);
    output->Open(ALocalPort); // raises: the object goes with the reference
    return result;
}

} // namespace

// All three entry points stay unset until InstallDMXOSC assigns the factories above.
foundation::TEntryPoint<IPtr<IDMXInterfaceDelegate>(IInterface*, IOSCServer*)> NewDMXOSCDelegate{
    "NewDMXOSCDelegate"};
foundation::TEntryPoint<IPtr<IDMXStorageInterfaceDelegate>(IInterface*, IOSCServer*, int32_t, uint32_t)>
    NewDMXStorageDelegateOSC{"NewDMXStorageDelegateOSC"};
foundation::TEntryPoint<IPtr<IDMXNamedInterfaceDelegate>(const std::string&, uint16_t, uint16_t)>
    NewOSCShowOutput{"NewOSCShowOutput"};

void InstallDMXOSC() {
    NewDMXOSCDelegate = DoNewDMXOSCDelegate;
    NewDMXStorageDelegateOSC = DoNewDMXStorageDelegateOSC;
    NewOSCShowOutput = DoNewOSCShowOutput;
}

} // namespace dmx
