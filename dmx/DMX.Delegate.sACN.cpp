/*
 * Builds E1.31 data and universe-discovery packets byte by byte at fixed offsets, and runs the
 * sources that send them. A TsACNSource keeps 512 levels, a master and a black-out flag, and
 * scales them into each packet. A single timer per source holds sending to one packet per 23 ms
 * frame, repeats each change three times and then falls back to the keep-alive. Three things are
 * shared by the whole process: the identity, a sequence counter per universe, and a single
 * discovery announcer that sends through the first enabled source's socket. TDMXsACNDelegate
 * passes interface changes to its source. TsACNOutput checks a spec and wraps the delegate and its
 * interface as one device, which InstallDMXsACN puts behind the NewsACNOutput entry point.
 */
#include "dmx/DMX.Delegate.sACN.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <utility>

#include "dmx/DMX.Levels.h"
#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "foundation/SafeFile.h"
#include "foundation/Text.h"

namespace dmx {

using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;

namespace {

// Nine ASCII bytes padded with zeros to the 12 bytes the root layer copies after the two preamble
// words.
constexpr uint8_t ACNPacketID[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr uint32_t VectorRootData = 0x00000004;
constexpr uint32_t VectorRootExtended = 0x00000008;
constexpr uint32_t VectorFramingData = 0x00000002;
constexpr uint32_t VectorFramingDiscovery = 0x00000002;
constexpr uint32_t VectorDiscoveryList = 0x00000001;
constexpr uint8_t VectorDMPSetProperty = 0x02;
constexpr size_t SourceNameSize = 64;
constexpr size_t MaxDiscoveryUniverses = 512;

// Big-endian, as every multi-byte field on the wire is.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v & 0xFF);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v >> 16));
    Put16(p + 2, uint16_t(v & 0xFFFF));
}
// A PDU's flags (0x7) and length, counted from the PDU's first byte to the packet's end.
void PutFlagsLength(uint8_t* p, size_t APduStart, size_t APacketSize) {
    // Example: a 638-byte data packet with its root PDU at 16 writes 0x7000 | 622, which is
    // 0x726E.
    Put16(p + APduStart, uint16_t(0x7000 | (APacketSize - APduStart)));
}

// The root layer every packet opens with (38 bytes).
void PutRoot(uint8_t* p, size_t ASize, uint32_t AVector, const TsACNCID& ACID) {
    Put16(p, 0x0010); // preamble size
    Put16(p + 2, 0);  // post-amble size
    std::memcpy(p + 4, ACNPacketID, sizeof ACNPacketID);
    PutFlagsLength(p, 16, ASize);
    Put32(p + 18, AVector);
    std::memcpy(p + 22, ACID.data(), ACID.size());
}

// The source name, cut to 63 bytes without splitting a UTF-8 sequence, zero-filled.
void PutSourceName(uint8_t* p, const std::string& AName) {
    // The cut point is moved back while it falls on a continuation byte (10xxxxxx), so a
    // multi-byte character is dropped whole. The bytes after the name stay zero because both
    // builders zero their buffers.
    size_t n = std::min(AName.size(), SourceNameSize - 1);
    while (n > 0 && n < AName.size() && (uint8_t(AName[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(p, AName.data(), n);
}

// Made on first use: 16 random bytes with the version-4 and variant bits forced. SetsACNIdentity
// overwrites it, and later packets carry the new identity.
TsACNIdentity& CurrentIdentity() {
    static TsACNIdentity identity = [] {
        TsACNIdentity id;
        std::random_device seed;
        for (auto& b : id.CID)
            b = uint8_t(seed());
        id.CID[6] = uint8_t((id.CID[6] & 0x0F) | 0x40);
        id.CID[8] = uint8_t((id.CID[8] & 0x3F) | 0x80);
        return id;
    }();
    return identity;
}

// Receivers check the sequence per universe, whichever of our sources sends it.
uint8_t& SequenceOf(uint16_t AUniverse) {
    // operator[] starts an unseen universe at 0. Two sources on one universe therefore advance the
    // same counter.
    static std::map<uint16_t, uint8_t> sequences;
    return sequences[AUniverse];
}

std::optional<TsACNCID> ParseCID(const std::string& AText) {
    TsACNCID cid{};
    size_t digits = 0;
    for (char c : AText) {
        // Dashes and line ends are skipped, so the text written by LoadOrMakesACNCID, with its
        // trailing newline, reads back.
        if (c == '-' || c == '\n' || c == '\r') continue;
        const int v = foundation::HexDigit(c);
        // Any other character HexDigit rejects fails the parse, and so does a 33rd digit.
        if (v < 0 || digits == 32) return std::nullopt;
        // Two digits pack into one byte high nibble first: "ab" gives 0x0a and then 0xab.
        cid[digits / 2] = uint8_t(cid[digits / 2] << 4 | v);
        ++digits;
    }
    // Fewer than 32 digits, which includes an empty or missing file, or a CID of all zero bytes,
    // returns nothing, so the caller makes a new one.
    if (digits != 32 || std::all_of(cid.begin(), cid.end(), [](uint8_t b) { return b == 0; }))
        return std::nullopt;
    return cid;
}

// Universe discovery: one timer for the whole program, running while any source sends.
class TDiscovery {
public:
    // The first Add creates the announcer and its timer. A source already listed is not added
    // twice. The list is announced at once rather than after the first 10 s.
    static void Add(TsACNSource* ASource) {
        if (!Instance()) Instance() = std::make_unique<TDiscovery>();
        auto& list = Instance()->FSources;
        if (std::find(list.begin(), list.end(), ASource) == list.end()) list.push_back(ASource);
        Instance()->Send();
    }
    static void Remove(TsACNSource* ASource) {
        if (!Instance()) return;
        auto& list = Instance()->FSources;
        list.erase(std::remove(list.begin(), list.end(), ASource), list.end());
        // Removing the last source destroys the announcer and stops its timer.
        if (list.empty()) Instance().reset();
    }

    TDiscovery() {
        FTimer.OnTimer = [this] { Send(); };
        FTimer.SetEnabled(true);
    }

private:
    static std::unique_ptr<TDiscovery>& Instance() {
        static std::unique_ptr<TDiscovery> instance;
        return instance;
    }

    void Send() {
        std::vector<uint16_t> universes;
        for (auto* s : FSources)
            universes.push_back(s->GetUniverse());
        std::sort(universes.begin(), universes.end());
        universes.erase(std::unique(universes.begin(), universes.end()), universes.end());
        // The count of pages minus one, rounding up. Example: 600 distinct universes give (600 +
        // 511) / 512 - 1 = 1, so page 0 carries 512 universes and page 1 carries 88. The list is
        // never empty here, because Add sends after inserting and Remove destroys the announcer at
        // zero.
        const uint8_t last =
            uint8_t((universes.size() + MaxDiscoveryUniverses - 1) / MaxDiscoveryUniverses - 1);
        try {
            for (size_t page = 0; page * MaxDiscoveryUniverses < universes.size(); ++page) {
                const auto from = universes.begin() + ptrdiff_t(page * MaxDiscoveryUniverses);
                const auto to = universes.begin() +
                                ptrdiff_t(std::min(universes.size(), (page + 1) * MaxDiscoveryUniverses));
                const auto packet = BuildsACNDiscovery(sACNIdentity(), uint8_t(page), last, {from, to});
                // Every page goes out through the first listed source's socket, which SetEnabled
                // has already bound.
                FSources.front()->Socket().SendTo(sACNMulticastAddress(sACNDiscoveryUniverse), sACNPort,
                                                  packet.data(), packet.size());
            }
        } catch (const std::exception&) {
            // The announcement is a courtesy to receivers: the data itself reports a failing network.
        }
    }

    // Repeats every 10 s from construction.
    platform::TTimer FTimer{sACNDiscoveryMs};
    std::vector<TsACNSource*> FSources;
};

} // namespace

const TsACNIdentity& sACNIdentity() {
    return CurrentIdentity();
}

void SetsACNIdentity(const TsACNIdentity& AIdentity) {
    CurrentIdentity() = AIdentity;
}

std::string sACNCIDText(const TsACNCID& ACID) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < ACID.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 form.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[ACID[i] >> 4];
        s += digits[ACID[i] & 15];
    }
    return s;
}

TsACNCID LoadOrMakesACNCID(const std::string& AFileName) {
    {
        std::ifstream in(AFileName);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Text longer than 64 characters is not parsed at all. The 36-character form plus a line
        // end fits.
        if (text.size() <= 64)
            if (auto cid = ParseCID(text)) return *cid;
    }
    TsACNCID cid{};
    std::random_device seed;
    for (auto& b : cid)
        b = uint8_t(seed());
    cid[6] = uint8_t((cid[6] & 0x0F) | 0x40); // version 4
    cid[8] = uint8_t((cid[8] & 0x3F) | 0x80); // variant 1
    try {
        // The file is only replaced on Commit, so a failed write leaves any earlier file as it
        // was.
        foundation::TSafeFileWriter file(AFileName);
        const std::string text = sACNCIDText(cid) + "\n";
        file.Write(text.data(), text.size());
        file.Commit();
    } catch (const std::exception&) {
        // A folder nobody may write: receivers see a new source at each start, nothing worse.
    }
    return cid;
}

std::string sACNMulticastAddress(uint16_t AUniverse) {
    // Example: universe 300 is 1 * 256 + 44, giving 239.255.1.44.
    return "239.255." + std::to_string(AUniverse >> 8) + "." + std::to_string(AUniverse & 0xFF);
}

std::array<uint8_t, sACNDataSize> BuildsACNData(const TsACNIdentity& AIdentity,
                                                const TsACNDataHeader& AHeader, const uint8_t* ALevels) {
    // Zero-filled, so the source name's padding and any reserved bytes go out as zero.
    std::array<uint8_t, sACNDataSize> p{};
    uint8_t* b = p.data();
    PutRoot(b, p.size(), VectorRootData, AIdentity.CID);
    // Framing layer.
    PutFlagsLength(b, 38, p.size());
    Put32(b + 40, VectorFramingData);
    PutSourceName(b + 44, AIdentity.SourceName);
    b[108] = AHeader.Priority;
    // Bytes 109 and 110 are the synchronisation universe. Zero asks for no synchronisation.
    Put16(b + 109, 0); // no synchronisation
    b[111] = AHeader.Sequence;
    b[112] = AHeader.Options;
    Put16(b + 113, AHeader.Universe);
    // DMP layer: one property array, start code and 512 channels.
    PutFlagsLength(b, 115, p.size());
    b[117] = VectorDMPSetProperty;
    b[118] = 0xA1; // address and data type
    Put16(b + 119, 0);
    Put16(b + 121, 1);
    // The property count is 513, the start code followed by 512 channels.
    Put16(b + 123, DMXChannels + 1);
    b[125] = 0; // start code
    std::memcpy(b + 126, ALevels, DMXChannels);
    return p;
}

std::vector<uint8_t> BuildsACNDiscovery(const TsACNIdentity& AIdentity, uint8_t APage, uint8_t ALastPage,
                                        const std::vector<uint16_t>& AUniverses) {
    const size_t count = std::min(AUniverses.size(), MaxDiscoveryUniverses);
    // A 120-byte header and two bytes per universe. A list longer than 512 is cut, so a packet is
    // at most 1144 bytes.
    std::vector<uint8_t> p(120 + 2 * count);
    uint8_t* b = p.data();
    PutRoot(b, p.size(), VectorRootExtended, AIdentity.CID);
    PutFlagsLength(b, 38, p.size());
    Put32(b + 40, VectorFramingDiscovery);
    PutSourceName(b + 44, AIdentity.SourceName);
    // 108..111 reserved
    PutFlagsLength(b, 112, p.size());
    Put32(b + 114, VectorDiscoveryList);
    b[118] = APage;
    b[119] = ALastPage;
    for (size_t i = 0; i < count; ++i)
        Put16(b + 120 + 2 * i, AUniverses[i]);
    return p;
}

// ---- TsACNSource

TsACNSource::TsACNSource() : FSocket(platform::NewUdpSocket()) {
    // Tick is the single handler for frame-rate repeats, deferred sends and the keep-alive; Arm
    // only changes when it fires.
    FTimer.OnTimer = [this] { Tick(); };
}

TsACNSource::~TsACNSource() {
    try {
        // An enabled source sends its Stream_Terminated packets here. A send that throws must not
        // escape a destructor.
        SetEnabled(false);
    } catch (const std::exception&) {
        // Going anyway: receivers let the stream time out.
    }
    FTimer.SetEnabled(false);
    FSocket->Close();
}

uint8_t TsACNSource::getData(int32_t Index) const {
    // An index outside 0..511 reads as 0.
    return Index >= 0 && Index < DMXChannels ? FData[size_t(Index)] : 0;
}

void TsACNSource::setData(int32_t Index, uint8_t Value) {
    // Writing the value a channel already has sends nothing.
    if (Index < 0 || Index >= DMXChannels || FData[size_t(Index)] == Value) return;
    FData[size_t(Index)] = Value;
    Changed();
}

void TsACNSource::SetMaster(uint8_t Value) {
    if (Value == FMaster) return;
    FMaster = Value;
    Changed();
}

void TsACNSource::SetBlackOut(bool Value) {
    if (Value == FBlackOut) return;
    FBlackOut = Value;
    Changed();
}

std::array<uint8_t, sACNDataSize> TsACNSource::BuildData(uint8_t AOptions) const {
    uint8_t levels[DMXChannels];
    // The wire levels come from FData, FMaster and FBlackOut at the moment of building. FData
    // itself stays unscaled.
    ScaleUniverse(FData, FMaster, FBlackOut, levels);
    // The sequence is read and not advanced here. SendNow advances it after building, so BuildData
    // shows what goes out next.
    return BuildsACNData(sACNIdentity(), {FUniverse, FPriority, SequenceOf(FUniverse), AOptions}, levels);
}

void TsACNSource::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    if (Value) {
        // The TTL and multicast interface are set before Bind. Bind throws on failure, and because
        // FEnabled is set only after it, a failed enable leaves the source disabled.
        FSocket->SetMulticastTTL(FTTL);
        // A lighting network often has no gateway, and then no route for multicast either: the
        // group is sent to through the first network adapter rather than by the routing table.
        if (platform::LocalIPv4Addresses)
            if (const std::string local = foundation::FirstLocalIPv4Address(); !local.empty())
                FSocket->SetMulticastInterface(local);
        FSocket->Bind("0.0.0.0", 0); // raises, and the source stays disabled
        FEnabled = true;
        // With no last send, Changed finds a whole frame has passed and sends immediately.
        FLastSent = -1;
        FRepeats = 0;
        // The universe is announced before its first data packet.
        TDiscovery::Add(this);
        FPending = true;
        // When the source is inside an update bracket, this only marks the change as held, and
        // EndUpdate sends it.
        Changed();
        return;
    }
    FTimer.SetEnabled(false);
    TDiscovery::Remove(this);
    FEnabled = false;
    FPending = false;
    FRepeats = 0;
    // Receivers drop the source at once instead of holding its last look for 2.5 s. Best effort:
    // without them the stream times out there all the same.
    try {
        // Each terminated packet advances the sequence, and none of them touches the repeat count
        // or the timer.
        for (int i = 0; i < 3; ++i)
            SendNow(sACNOptionTerminated);
    } catch (const std::exception&) {
    }
    FSocket->Close();
}

void TsACNSource::EndUpdate(bool ASend) {
    // Only the outermost EndUpdate acts. An extra EndUpdate with nothing open is ignored.
    if (FUpdating <= 0 || --FUpdating > 0) return;
    // If nothing changed inside the bracket, nothing is sent.
    if (!std::exchange(FHeld, false)) return;
    if (ASend)
        Changed();
    else
        FPending = true; // the next packet of the keep-alive carries it
}

void TsACNSource::Changed() {
    if (FUpdating > 0) {
        FHeld = true;
        return;
    }
    FPending = true;
    if (!FEnabled) return;
    // Example: a packet sent at 100 ms and a change at 110 ms give since = 10. That arms the timer
    // for 13 ms, and the packet at 123 ms carries every change made by then. Each change in
    // between re-arms the timer for the time still left.
    const int64_t since = FLastSent < 0 ? sACNFrameMs : platform::Now() - FLastSent;
    if (since >= sACNFrameMs) {
        SendNow();
        return;
    }
    // The end of this frame carries the last of the burst.
    Arm(int(sACNFrameMs - since));
}

void TsACNSource::SendNow(uint8_t AOptions) {
    const auto packet = BuildData(AOptions);
    const std::string dest = FDestIP.empty() ? sACNMulticastAddress(FUniverse) : FDestIP;
    // The sequence advances and FLastSent moves before the send, so a send that throws still
    // counts as a frame.
    ++SequenceOf(FUniverse);
    FLastSent = platform::Now();
    if (AOptions & sACNOptionTerminated) {
        FSocket->SendTo(dest, sACNPort, packet.data(), packet.size());
        return;
    }
    // A change restarts the count at 3. Each unchanged packet after it takes one off. From a
    // change there are three repeats 23 ms apart, then packets every 900 ms.
    if (std::exchange(FPending, false))
        FRepeats = sACNRepeats;
    else if (FRepeats > 0)
        --FRepeats;
    // Scheduled before the send: a failing send still leaves the keep-alive running.
    Arm(FRepeats > 0 ? sACNFrameMs : sACNKeepAliveMs);
    FSocket->SendTo(dest, sACNPort, packet.data(), packet.size());
}

void TsACNSource::Tick() {
    // A timer that fires after disabling stops itself and sends nothing.
    if (!FEnabled) {
        FTimer.SetEnabled(false);
        return;
    }
    try {
        SendNow();
    } catch (const std::exception&) {
        // Nobody to tell on a timer tick; the next change raises to its caller.
    }
}

void TsACNSource::Arm(int Ms) {
    FTimer.SetEnabled(false);
    // The timer is stopped before the new interval is set and then started again. An interval of
    // at least 1 ms guards against a zero.
    FTimer.SetInterval(std::max(Ms, 1));
    FTimer.SetEnabled(true);
}

// ---- TDMXsACNDelegate

TDMXsACNDelegate::TDMXsACNDelegate(IInterface* AController)
    : TIaAObject(AController), FSource(std::make_unique<TsACNSource>()) {}

// The delegate answers for both the sACN-specific delegate interface and the generic one.
HRESULT TDMXsACNDelegate::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IDMXsACNInterfaceDelegate>(this, IID, Obj) ||
        OfferInterface<IDMXInterfaceDelegate>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TDMXsACNDelegate::DoAfterControllerConstruction() {
    // A plain pointer to the root's interface, taken once the controller is fully built. Every
    // handler below does nothing while it is null.
    FDMXInterface = Supports<IDMXInterface>(GetRootIntf()).get();
}

namespace {

// Adapts a source to the sender calls WriteChange makes. It only refers to the source and does not
// own it.
struct TSourceLevels {
    TsACNSource& Source;
    void BeginUpdate() { Source.BeginUpdate(); }
    void EndUpdate(bool ASend) { Source.EndUpdate(ASend); }
    void SetLevel(int32_t Index, uint8_t Value) { Source.setData(Index, Value); }
    void SetMasterLevel(uint8_t Value) { Source.SetMaster(Value); }
};

} // namespace

void TDMXsACNDelegate::ChangedDMX(int32_t Index, int32_t Value) {
    // WriteChange writes the source, then echoes each accepted level to the interface inside a
    // TDelegateUpdate, so the echo does not come back here.
    if (FDMXInterface) WriteChange(*FDMXInterface, TSourceLevels{*FSource}, Index, Value);
}

void TDMXsACNDelegate::ChangedActive() {
    if (!FDMXInterface) return;
    // Enabling can throw when the socket cannot bind. In that case the interface is not updated
    // below, and the exception reaches the interface's SetActive.
    FSource->SetEnabled(FDMXInterface->GetActive());
    if (FDMXInterface->GetActive())
        ShowSenderLevels(*FDMXInterface, FSource->GetData(), FSource->GetMaster(), FSource->GetBlackOut());
}

void TDMXsACNDelegate::ChangedBlackOut() {
    if (!FDMXInterface) return;
    FSource->SetBlackOut(FDMXInterface->GetBlackOut());
    // The black-out is echoed under TDelegateUpdate so that the interface's BlackOutChanged does
    // not call this delegate again.
    TDelegateUpdate updating(FDMXInterface);
    FDMXInterface->SetBlackOut(FSource->GetBlackOut());
}

// ---- the one-output device

namespace {

class TsACNOutput : public foundation::TIaAObject, public virtual IDMXNamedInterfaceDelegate {
public:
    explicit TsACNOutput(const TsACNSpec& ASpec) : FSpec(ASpec) {
        // The delegate is made with this object as its controller, so the delegate and the
        // interface built on it below are parts of this output.
        FDelegate = Make<TDMXsACNDelegate>(Identity());
        TsACNSource& source = FDelegate->Source();
        source.SetUniverse(uint16_t(ASpec.Universe));
        source.SetPriority(uint8_t(ASpec.Priority));
        source.SetDestIP(ASpec.DestIP);
        source.SetTTL(ASpec.TTL);
        FIntf = NewDMXInterface(FDelegate).get(); // a part of this object: not counted
    }

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IDMXNamedInterfaceDelegate>(this, IID, Obj)) return S_OK;
        // Interface queries are passed to the part that implements them. Anything else falls
        // through to the base class.
        if (FIntf && (IID == IDMXInterface::IID || IID == IDMXNamedInterface::IID))
            return FIntf->QueryInterface(IID, Obj);
        if (FDelegate && (IID == IDMXsACNInterfaceDelegate::IID || IID == IDMXInterfaceDelegate::IID))
            return FDelegate->QueryOwnInterface(IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    std::string GetName() override {
        // Example: with no name set, universe 7 reads "sACN universe 7".
        return FName.empty() ? "sACN universe " + std::to_string(FSpec.Universe) : FName;
    }
    void SetName(const std::string& Value) override { FName = Value; }
    std::string GetHardwareID() override {
        return "sacn:" + std::to_string(FSpec.Universe) + (FSpec.DestIP.empty() ? "" : "@" + FSpec.DestIP);
    }

private:
    TsACNSpec FSpec;
    std::string FName;
    TDMXsACNDelegate* FDelegate = nullptr;
    IDMXInterface* FIntf = nullptr;
};

IPtr<IDMXNamedInterfaceDelegate> DoNewsACNOutput(const TsACNSpec& ASpec) {
    // The spec is checked before any object or socket is made, so a bad spec creates nothing.
    if (ASpec.Universe < sACNMinUniverse || ASpec.Universe > sACNMaxUniverse)
        throw foundation::Exception("The sACN universe must be a number from 1 to 63999.");
    if (ASpec.Priority < 0 || ASpec.Priority > sACNMaxPriority)
        throw foundation::Exception("The sACN priority must be a number from 0 to 200.");
    if (ASpec.TTL < 1 || ASpec.TTL > 255)
        throw foundation::Exception("The multicast TTL must be a number from 1 to 255.");
    if (!ASpec.DestIP.empty() && !foundation::ParseIPv4(ASpec.DestIP))
        throw foundation::Exception("The address must be an IPv4 address such as 192.168.1.30.");
    return IPtr<IDMXNamedInterfaceDelegate>(Make<TsACNOutput>(ASpec));
}

} // namespace

foundation::TEntryPoint<IPtr<IDMXNamedInterfaceDelegate>(const TsACNSpec&)> NewsACNOutput{"NewsACNOutput"};

void InstallDMXsACN() {
    // Until this runs, NewsACNOutput has no implementation bound.
    NewsACNOutput = DoNewsACNOutput;
}

} // namespace dmx
