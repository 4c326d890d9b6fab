// Art-Net output: TArtnetServer, a node that sends one universe as ArtDmx to one address at every
// change and every 1.5 s, and TDMXArtNetDelegate, the delegate that joins it to a DMX interface.
#pragma once

#include "foundation/EntryPoint.h"
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dmx/Intf.DMX.h"
#include "platform/Loop.h"
#include "platform/Udp.h"

namespace dmx {

inline constexpr uint16_t ArtNetPort = 6454;
inline constexpr size_t ArtDmxSize = 530; // 18 header bytes and 512 channels
inline constexpr size_t ArtDmxHeader = 18;

enum TArtnetServerMode { smTx, smRx };

using TArtnetDataChanged = std::function<void(int32_t Channel, uint8_t Value)>;

// The SubUni (low byte) and Net (high byte) a node with this subnet and universe writes.
uint16_t ArtDmxAddress(int32_t ASubnet, int32_t AUniverse);

// The channel data of an ArtDmx packet for Address (as ArtDmxAddress gives it), or an empty
// span when Data is not one: shorter than 530 bytes, another ID or OpCode, another universe.
// The span holds at most 512 bytes, never more than the Length field says, and lies inside Data.
std::span<const uint8_t> ArtDmxData(const uint8_t* Data, size_t Size, uint16_t Address);

// The program's one socket on the Art-Net port, bound to every local address while anyone holds
// it: the outputs send their ArtDmx through it and node discovery polls and hears replies on it
// (nodes answer to port 6454, so two sockets on it would each miss what the other hears).
class TArtNetPort {
public:
    using TListener = std::function<void(const platform::TUdpDatagram&)>;

    // The open port; binds it when nobody holds it yet, and raises when that fails.
    static std::shared_ptr<TArtNetPort> Acquire();
    ~TArtNetPort();
    TArtNetPort(const TArtNetPort&) = delete;
    TArtNetPort& operator=(const TArtNetPort&) = delete;

    // One datagram to Address, port 6454.
    void SendTo(const std::string& Address, const uint8_t* Data, size_t Size);
    // AListener hears every datagram that arrives (main thread) until Unlisten with the handle.
    size_t Listen(TListener AListener);
    void Unlisten(size_t AHandle);

private:
    TArtNetPort() = default;
    void Dispatch(const platform::TUdpDatagram& ADatagram);

    std::unique_ptr<platform::IUdpSocket> FSocket;
    std::vector<std::pair<size_t, TListener>> FListeners;
    size_t FNextHandle = 1;
    std::weak_ptr<TArtNetPort> FSelf;
};

class TArtnetServer {
public:
    TArtnetServer();
    ~TArtnetServer();
    TArtnetServer(const TArtnetServer&) = delete;
    TArtnetServer& operator=(const TArtnetServer&) = delete;

    uint8_t getArnetDataByte(int32_t Index) const;
    // Stores and sends when the value is new and the node is in smTx; an index outside 0..511 does nothing.
    void setArnetDataByte(int32_t Index, uint8_t Value);
    const std::array<uint8_t, DMXChannels>& GetArnetData() const { return FArtnetData; }

    const std::string& GetDestIP() const { return FDestIP; }
    void SetDestIP(const std::string& Value) { FDestIP = Value; }
    TArtnetServerMode GetServerMode() const { return FServerMode; }
    void SetServerMode(TArtnetServerMode Value);
    TArtnetDataChanged OnArtnetReceive;
    uint8_t GetArtNetDataMaster() const { return FArtNetDataMaster; }
    void SetArtNetDataMaster(uint8_t Value);
    bool GetArtNetDataBlackOut() const { return FArtnetDataBlackOut; }
    void SetArtNetDataBlackOut(bool Value);
    bool GetArtNetEnabled() const { return FArtNetEnabled; }
    // Opens or closes the socket. The flag turns true only once the port is bound: a failed bind
    // raises to the caller once and leaves the node disabled, so later changes do not raise again.
    void SetArtNetEnabled(bool Value);
    int32_t GetUniverse() const { return FUniverse; }
    void SetUniverse(int32_t Value) { FUniverse = Value; }
    int32_t GetSubnetArtNet() const { return FSubnetArtNet; }
    void SetSubnetArtNet(int32_t Value) { FSubnetArtNet = Value; }

    // An update bracket: sends inside it are held back, and the bracket's end sends one packet
    // if any were. A burst of 512 packets in a few milliseconds loses packets at cheap nodes, and
    // when the lost one is the last the rig stays wrong until the refresh. Brackets nest.
    void BeginUpdate() { ++FUpdating; }
    // ASend false (the bracket is left by an error): nothing is sent now; the refresh sends.
    void EndUpdate(bool ASend = true);

    // The packet the node sends now.
    std::array<uint8_t, ArtDmxSize> BuildArtDmx() const;
    // One datagram that arrived on the node's port (main thread).
    void ReceiveDatagram(const uint8_t* Data, size_t Size);

private:
    void Send();
    void Refresh();

    platform::TTimer FSendTimer{1500};
    std::array<uint8_t, DMXChannels> FArtnetData{};
    std::string FDestIP = "0.0.0.0";
    TArtnetServerMode FServerMode = smTx;
    int32_t FUniverse = 0;
    int32_t FSubnetArtNet = 0;
    uint8_t FArtNetDataMaster = 255;
    bool FArtnetDataBlackOut = false;
    bool FArtNetEnabled = false;
    int32_t FUpdating = 0;
    bool FSendHeld = false;
    std::shared_ptr<TArtNetPort> FPort; // held while enabled
    size_t FListening = 0;
};

class TDMXArtNetDelegate : public foundation::TIaAObject, public virtual IDMXArtNetInterfaceDelegate {
public:
    explicit TDMXArtNetDelegate(IInterface* AController);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    void ChangedDMX(int32_t Index, int32_t Value) override;
    void ChangedActive() override;
    void ChangedBlackOut() override;

    int32_t getSubnet() override { return FArtNetServer->GetSubnetArtNet(); }
    int32_t getUniverse() override { return FArtNetServer->GetUniverse(); }
    void setSubnet(int32_t ASubnet) override { FArtNetServer->SetSubnetArtNet(ASubnet); }
    void setUniverse(int32_t AUniverse) override { FArtNetServer->SetUniverse(AUniverse); }
    std::string getDestIP() override { return FArtNetServer->GetDestIP(); }
    void setDestIP(const std::string& Value) override { FArtNetServer->SetDestIP(Value); }

    TArtnetServer& Server() { return *FArtNetServer; }

protected:
    void DoAfterControllerConstruction() override;

private:
    IDMXInterface* FDMXInterface = nullptr;
    std::unique_ptr<TArtnetServer> FArtNetServer;
};

// Creates the delegate as a part of AController; set by InstallDMXArtNet().
extern foundation::TEntryPoint<IPtr<IDMXArtNetInterfaceDelegate>(IInterface* AController)>
    NewDMXArtNetDelegate;

// A one-output Art-Net device: an Art-Net delegate and its DMX interface as parts of one object,
// named "Art-Net ADDRESS" with ADDRESS as its hardware identification and destination. The
// interface is in the output registry as long as the object lives.
extern foundation::TEntryPoint<IPtr<IDMXNamedInterfaceDelegate>(const std::string& ADestIP)> NewArtNetOutput;

void InstallDMXArtNet();

} // namespace dmx
