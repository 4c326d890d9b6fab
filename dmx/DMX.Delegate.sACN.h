// sACN output: TsACNSource sends one universe as E1.31 data packets (multicast to the universe's
// group, or unicast to one address) with the DMX512 frame-rate limit and the E1.31 keep-alive, and
// ends its stream with Stream_Terminated; TDMXsACNDelegate joins it to a DMX interface. While any
// source sends, the universes being sent are announced by universe discovery every 10 s.
#pragma once

#include "foundation/EntryPoint.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dmx/Intf.DMX.h"
#include "platform/Loop.h"
#include "platform/Udp.h"

namespace dmx {

inline constexpr uint16_t sACNPort = 5568;
inline constexpr size_t sACNDataSize = 638; // 126 header bytes, the start code and 512 channels
inline constexpr uint16_t sACNDiscoveryUniverse = 64214;
inline constexpr int32_t sACNMinUniverse = 1, sACNMaxUniverse = 63999;
inline constexpr int32_t sACNMaxPriority = 200, sACNDefaultPriority = 100;
// A DMX512 frame of 512 channels lasts 22.7 ms: no universe goes out faster (whole ms, rounded up).
inline constexpr int sACNFrameMs = 23;
// Packets of unchanged data sent after a change at the frame rate, before the keep-alive.
inline constexpr int sACNRepeats = 3;
// The keep-alive once nothing changes: inside E1.31's 800-1000 ms, with room for a late tick.
inline constexpr int sACNKeepAliveMs = 900;
inline constexpr int sACNDiscoveryMs = 10000;
inline constexpr uint8_t sACNOptionTerminated = 0x40;

using TsACNCID = std::array<uint8_t, 16>;

// What every packet names as its source: the CID receivers tell sources apart by, kept per user
// so that a restart is the same source, and the name shown on their screens (UTF-8, at most 63
// bytes are sent).
struct TsACNIdentity {
    TsACNCID CID{};
    std::string SourceName = "Lumacue";
};
// The identity of this program's sources (one random CID per process until set).
const TsACNIdentity& sACNIdentity();
void SetsACNIdentity(const TsACNIdentity& AIdentity);

// The CID kept in AFileName as its text (8-4-4-4-12 hexadecimal digits); a new random one (version
// 4) is made and saved there when the file is missing or holds no CID. A CID that cannot be saved
// still serves this run.
TsACNCID LoadOrMakesACNCID(const std::string& AFileName);
std::string sACNCIDText(const TsACNCID& ACID);

// 239.255.hi.lo for AUniverse.
std::string sACNMulticastAddress(uint16_t AUniverse);

struct TsACNDataHeader {
    uint16_t Universe = 1;
    uint8_t Priority = sACNDefaultPriority;
    uint8_t Sequence = 0;
    uint8_t Options = 0;
};
// A data packet of 512 channels with start code 0.
std::array<uint8_t, sACNDataSize> BuildsACNData(const TsACNIdentity& AIdentity,
                                                const TsACNDataHeader& AHeader, const uint8_t* ALevels);
// One universe discovery page (at most 512 universes, sorted).
std::vector<uint8_t> BuildsACNDiscovery(const TsACNIdentity& AIdentity, uint8_t APage, uint8_t ALastPage,
                                        const std::vector<uint16_t>& AUniverses);

class TsACNSource {
public:
    TsACNSource();
    // An enabled source ends its stream first.
    ~TsACNSource();
    TsACNSource(const TsACNSource&) = delete;
    TsACNSource& operator=(const TsACNSource&) = delete;

    uint8_t getData(int32_t Index) const;
    // Stores; a new value is sent (see Changed). An index outside 0..511 does nothing.
    void setData(int32_t Index, uint8_t Value);
    const std::array<uint8_t, DMXChannels>& GetData() const { return FData; }
    uint8_t GetMaster() const { return FMaster; }
    void SetMaster(uint8_t Value);
    bool GetBlackOut() const { return FBlackOut; }
    void SetBlackOut(bool Value);

    uint16_t GetUniverse() const { return FUniverse; }
    uint8_t GetPriority() const { return FPriority; }
    // Empty: the universe's multicast group.
    const std::string& GetDestIP() const { return FDestIP; }
    int GetTTL() const { return FTTL; }
    // Settings: they take effect with the next packet (the TTL with the next enabling).
    void SetUniverse(uint16_t Value) { FUniverse = Value; }
    void SetPriority(uint8_t Value) { FPriority = Value; }
    void SetDestIP(const std::string& Value) { FDestIP = Value; }
    void SetTTL(int Value) { FTTL = Value; }

    bool GetEnabled() const { return FEnabled; }
    // Opens the socket and sends the universe; disabling sends three Stream_Terminated packets
    // and closes it. A socket that cannot open raises and leaves the source disabled.
    void SetEnabled(bool Value);

    // Sends inside the bracket are held back; its end sends once if any were. Brackets nest.
    void BeginUpdate() { ++FUpdating; }
    // ASend false (the bracket is left by an error): nothing now; the next packet carries it.
    void EndUpdate(bool ASend = true);

    // The data packet the source sends now (with the sequence number the next one takes).
    std::array<uint8_t, sACNDataSize> BuildData(uint8_t AOptions = 0) const;
    // The source's socket (for the universe discovery, which goes out through one of them).
    platform::IUdpSocket& Socket() { return *FSocket; }

private:
    // The universe changed: sent at once unless a packet left less than a frame ago, then at the
    // end of that frame with whatever it holds by then.
    void Changed();
    void SendNow(uint8_t AOptions = 0);
    void Tick();
    void Arm(int Ms);

    std::array<uint8_t, DMXChannels> FData{};
    uint8_t FMaster = 255;
    bool FBlackOut = false;
    uint16_t FUniverse = 1;
    uint8_t FPriority = sACNDefaultPriority;
    std::string FDestIP;
    int FTTL = 1;
    bool FEnabled = false;
    int32_t FUpdating = 0;
    bool FHeld = false;
    bool FPending = false;  // changed since the last packet
    int FRepeats = 0;       // unchanged packets still to go at the frame rate
    int64_t FLastSent = -1; // ms, -1: none yet
    platform::TTimer FTimer{sACNFrameMs};
    std::unique_ptr<platform::IUdpSocket> FSocket;
};

struct IDMXsACNInterfaceDelegate : virtual IDMXInterfaceDelegate {
    static constexpr TGUID IID = "{6E0B3F52-9C1D-4A57-8E2B-1F4D7A90C3E6}"_guid;
    virtual int32_t getUniverse() = 0;
    virtual int32_t getPriority() = 0;
    virtual std::string getDestIP() = 0; // empty: multicast
};

class TDMXsACNDelegate : public foundation::TIaAObject, public virtual IDMXsACNInterfaceDelegate {
public:
    explicit TDMXsACNDelegate(IInterface* AController);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    void ChangedDMX(int32_t Index, int32_t Value) override;
    void ChangedActive() override;
    void ChangedBlackOut() override;

    int32_t getUniverse() override { return FSource->GetUniverse(); }
    int32_t getPriority() override { return FSource->GetPriority(); }
    std::string getDestIP() override { return FSource->GetDestIP(); }

    TsACNSource& Source() { return *FSource; }

protected:
    void DoAfterControllerConstruction() override;

private:
    IDMXInterface* FDMXInterface = nullptr;
    std::unique_ptr<TsACNSource> FSource;
};

struct TsACNSpec {
    int32_t Universe = 1;
    int32_t Priority = sACNDefaultPriority;
    std::string DestIP; // empty: multicast
    int32_t TTL = 1;
};

// A one-output sACN device: "sACN universe N" with the hardware identification "sacn:N" (or
// "sacn:N@ADDRESS" when unicast). Raises for a universe outside 1..63999, a priority outside
// 0..200, a TTL outside 1..255 or a destination that is not a dotted IPv4 address.
extern foundation::TEntryPoint<IPtr<IDMXNamedInterfaceDelegate>(const TsACNSpec& ASpec)> NewsACNOutput;

void InstallDMXsACN();

} // namespace dmx
