// The older controllers' binary link, played from the protocol's tables with pxsim's own byte
// helpers: one controller on a UDP address (port 1000 by default). It answers Discover in the byte
// order asked, numbers, acknowledges and repeats as the programs expect, takes a new name, group or
// network setting, keeps preset and plain memories, and reassembles a firmware transfer into a
// file. Reset takes it off the network for a while. Faults on demand: incoming packets or its
// acknowledgements dropped, its packets duplicated, silence after a number of packets, every
// answer sent from another address.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace pxsim {

using TLegacyBytes = std::vector<uint8_t>;

struct TLegacyOptions {
    std::string Address = "127.0.0.1";
    uint16_t Port = 1000;
    double DropInPct = 0;     // of the packets that arrive
    double DropAckPct = 0;    // of its acknowledgements
    double DuplicatePct = 0;  // of its own packets, sent twice
    int64_t SilentAfter = -1; // after this many arrivals nothing more is taken or answered
    uint64_t Seed = 1;
    std::string FirmwareOut; // the reassembled transfer, one "ADDRESS: BYTES" line per address
    uint32_t Password = 0;
    uint32_t PassFlags = 0;
    FILE* Log = nullptr; // what arrives, one line each

    // Who it is, as its Reply Discover tells.
    std::array<uint8_t, 6> Mac{};
    bool MacGiven = false; // otherwise 02-00 and the four bytes of the address
    uint16_t Type = 18;
    uint16_t VProt = 9;
    uint16_t VBoot = 14;
    uint8_t VHardware = 0;
    uint8_t VDisp = 4;
    uint8_t MemInv = 0;
    bool First = false; // never given a name or group
    std::string Name = "pxsim";
    std::string Group;
    uint32_t Mask = 0xFFFFFF00;
    uint8_t NumConfig = 255;
    double RebootMs = 2000; // off the network after Reset; negative: for good
    std::string ForgeFrom;  // every answer leaves with this source address (a local one)
};

// The bytes of a Discover, or of its reply, read in the datagram's own byte order.
struct TDiscoverReply {
    bool BigEndian = true;
    uint16_t VProt = 0;
    uint32_t Ip = 0, Mask = 0;
    uint8_t First = 0, Busy = 0;
    std::array<uint8_t, 6> Mac{};
    uint16_t VBoot = 0;
    uint8_t VHardware = 0, VDisp = 0;
    uint16_t Type = 0;
    uint8_t NumConfig = 0, MemInv = 0;
    uint32_t PassFlags = 0;
    std::string Group, Name;
    uint32_t TimeLow = 0, TimeHigh = 0;
};

constexpr uint16_t LegacyDiscover = 2, LegacyReplyDiscover = 3;
constexpr size_t DiscoverSize = 20, ReplyDiscoverSize = 120;

// A Discover as the programs send it: version 9, every other field 0.
TLegacyBytes DiscoverRequest(bool BigEndian);
// The byte order of a datagram that is a Discover of full size; nothing otherwise.
std::optional<bool> DiscoverOrder(const TLegacyBytes& In);
// A Reply Discover of full size, decoded; nothing otherwise.
std::optional<TDiscoverReply> ReadReplyDiscover(const TLegacyBytes& In);
TLegacyBytes WriteReplyDiscover(const TDiscoverReply& R);
// "00-1A-2B-3C-4D-5E".
std::string MacText(const std::array<uint8_t, 6>& Mac);
std::string AddressText(uint32_t Address); // host byte order

// The link without its socket: datagrams in, datagrams out, on a clock in milliseconds.
class TLegacyCore {
public:
    static constexpr double RepeatMs = 1000;

    explicit TLegacyCore(TLegacyOptions o);

    // One datagram from the host; what to send back.
    std::vector<TLegacyBytes> Receive(const TLegacyBytes& In, double Now);
    // A Discover (either byte order) from anyone: the reply in its order, for the controller at
    // Address; nothing for any other datagram. Counts as an arrival, as Receive does.
    std::optional<TLegacyBytes> AnswerDiscover(const TLegacyBytes& In, uint32_t Address);

    // What the last datagram asked of the controller's network side; each is taken once.
    struct TAsked {
        bool Reset = false;
        bool Readdress = false;
        uint32_t Address = 0, Mask = 0;
    };
    TAsked TakeAsked();
    // Back from a restart: no link, nothing to repeat; memories and settings kept.
    void Reboot();
    // Every byte the opening Update packet announced has arrived.
    bool FirmwareComplete() const;
    uint32_t Mask() const { return FMask; }
    const std::string& Name() const { return FName; }
    const std::array<uint8_t, 6>& Mac() const { return FOptions.Mac; }
    uint16_t Type() const { return FOptions.Type; }
    // The settings the controller took (name, group, network, reset, a complete transfer), one
    // line each.
    std::function<void(const std::string&)> OnEvent;
    // Its own packets that wait for acknowledgement and are due again.
    std::vector<TLegacyBytes> Repeat(double Now);
    double NextDeadline() const;

    bool Connected() const { return FConnected; }
    double TimeStamp() const { return FTimeStamp; }
    const std::map<int32_t, TLegacyBytes>& Presets() const { return FPresets; }
    const std::map<uint32_t, TLegacyBytes>& Firmware() const { return FFirmware; }

private:
    struct TOwn {
        TLegacyBytes Bytes;
        uint32_t Number;
        double SentAt;
    };
    void Restart();
    void Handle(uint16_t Orden, const TLegacyBytes& In, std::vector<TLegacyBytes>& Out, double Now);
    void Queue(uint16_t Orden, const TLegacyBytes& Fields, std::vector<TLegacyBytes>& Out, double Now);
    bool Chance(double Pct);
    void SaveFirmware() const;
    void Print(const std::string& Line) const;
    void Event(const std::string& Line) const;
    bool Arrived();

    TLegacyOptions FOptions;
    std::mt19937_64 FRandom;
    std::string FName, FGroup;
    bool FFirst;
    uint32_t FMask;
    TAsked FAsked;
    bool FConnected = false;
    uint32_t FExpectIn = 0, FNextOut = 0;
    std::deque<TOwn> FOwn;
    int64_t FArrivals = 0;
    double FTimeStamp = 0;
    std::map<int32_t, TLegacyBytes> FPresets, FMemories;
    std::map<uint32_t, TLegacyBytes> FFirmware;
    uint32_t FFirmwareTotal = 0;
};

// The core on a socket bound to its address and port (SO_REUSEADDR, so that a wildcard socket on
// the same port can take the broadcasts, TLegacyBroadcast). Answers go to the sender's port: a
// Discover's to whoever asked, the link's to the last host that spoke on it.
// Set IP moves the controller: it closes its socket once the acknowledgement left and binds the new
// address, trying again every half second while no interface has it (silent meanwhile). Reset:
// silent for RebootMs, then back with what it was given; after a complete firmware transfer it
// comes back as an OSC controller instead (OnBecomeOsc) and its binary link is gone for good.
class TLegacyLink {
public:
    static constexpr double RetryMs = 500;

    TLegacyLink(TLegacyOptions o, std::function<double()> Clock);
    ~TLegacyLink();
    TLegacyLink(const TLegacyLink&) = delete;
    TLegacyLink& operator=(const TLegacyLink&) = delete;

    void Open();                   // raises std::runtime_error when the address cannot be bound
    int Fd() const { return FFd; } // -1 while off the network
    uint16_t Port() const { return FPort; }
    uint32_t Address() const { return FAddress; } // host byte order, as it is now
    const TLegacyCore& Core() const { return FCore; }
    bool Online() const { return FFd >= 0; }
    bool Gone() const { return FGone; }
    // Whether a datagram to Destination that arrived on interface Interface reached this
    // controller as a broadcast would: its interface, to 255.255.255.255 or its subnet's broadcast.
    bool TakesBroadcast(uint32_t Destination, unsigned Interface) const;
    void ReceiveAll();
    // A Discover that reached the wildcard socket, answered from this controller's own socket.
    void Discovered(const TLegacyBytes& In, const sockaddr_in& From);
    double NextDeadline() const;
    void Tick();

    std::function<void(const std::string&)> Log; // its events, one line each
    std::function<void()> OnBecomeOsc;

private:
    void Bind(); // raises
    void Close();
    void SendTo(const std::vector<TLegacyBytes>& Out, const sockaddr_in& To);
    void AfterReceive();
    TLegacyOptions FOptions;
    TLegacyCore FCore;
    std::function<double()> FClock;
    int FFd = -1;
    uint16_t FPort = 0;
    uint32_t FAddress = 0;
    unsigned FInterface = 0;
    uint32_t FForge = 0;
    double FBackAt;
    bool FGone = false;
    sockaddr_in FPeer{};
};

} // namespace pxsim
