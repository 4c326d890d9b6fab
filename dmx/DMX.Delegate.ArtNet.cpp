/*
 * Sends one DMX universe as ArtDmx packets and reads incoming ones, through one UDP socket on the
 * Art-Net port that every enabled node shares. TArtNetPort::Acquire hands each caller the same
 * port while any caller still holds it. Its Dispatch passes each datagram to every registered
 * listener, and each TArtnetServer listens with ReceiveDatagram, which keeps only packets for its
 * own subnet and universe. Value, master and blackout changes call Send, which an update bracket
 * can hold back to a single packet, and a 1500 ms timer calls Refresh to resend.
 * TDMXArtNetDelegate forwards a DMX interface's notifications to its server, and TArtNetOutput
 * joins delegate and interface into one named object.
 */
#include "dmx/DMX.Delegate.ArtNet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dmx/DMX.Levels.h"
#include "foundation/Exceptions.h"

namespace dmx {

using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;

namespace {
constexpr uint8_t ArtNetID[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr uint16_t OpDmx = 0x5000;
constexpr uint16_t ProtVer = 14;
} // namespace

// The low nibble of ASubnet and the universe's low nibble form the low byte; the bits of ASubnet
// above its low four become the high byte. Example: subnet 0x23, universe 5 gives 0x35 low and
// 0x02 high, so 0x0235.
uint16_t ArtDmxAddress(int32_t ASubnet, int32_t AUniverse) {
    const uint8_t subUni = uint8_t(((ASubnet & 15) << 4) | (AUniverse & 15));
    const uint8_t net = uint8_t((ASubnet >> 4) & 0xFF);
    return uint16_t(subUni | (net << 8));
}

std::span<const uint8_t> ArtDmxData(const uint8_t* Data, size_t Size, uint16_t Address) {
    if (!Data || Size < ArtDmxSize) return {};
    if (std::memcmp(Data, ArtNetID, sizeof ArtNetID) != 0) return {};
    if ((Data[8] | (Data[9] << 8)) != OpDmx) return {};
    if ((Data[14] | (Data[15] << 8)) != Address) return {};
    // Length is stored high byte first, unlike the OpCode and Port-Address. Since Size is at least
    // 530, the last bound is never below 512, so n is Length capped at 512. A Length of 24 gives a
    // 24-byte span, and a Length of 600 gives 512.
    const size_t length = size_t(Data[16] << 8 | Data[17]);
    const size_t n = std::min({length, size_t(DMXChannels), Size - ArtDmxHeader});
    return {Data + ArtDmxHeader, n};
}

// ---- TArtNetPort

std::shared_ptr<TArtNetPort> TArtNetPort::Acquire() {
    // The port lives only while some caller holds a shared_ptr; after the last one lets go, the
    // socket closes and the next Acquire binds a new one.
    static std::weak_ptr<TArtNetPort> current;
    if (auto port = current.lock()) return port;
    std::shared_ptr<TArtNetPort> port(new TArtNetPort());
    port->FSocket = platform::NewUdpSocket();
    port->FSocket->SetBroadcast(true);
    // FSelf lets Dispatch pin the port for one round. The socket callback captures a raw pointer,
    // so the socket, which the port owns, does not keep its own port alive.
    port->FSelf = port;
    port->FSocket->OnReceive = [raw = port.get()](const platform::TUdpDatagram& d) { raw->Dispatch(d); };
    port->FSocket->Bind("0.0.0.0", ArtNetPort); // raises: nobody holds the port
    current = port;
    return port;
}

TArtNetPort::~TArtNetPort() {
    if (FSocket) FSocket->Close();
}

void TArtNetPort::SendTo(const std::string& Address, const uint8_t* Data, size_t Size) {
    FSocket->SendTo(Address, ArtNetPort, Data, Size);
}

// Handles count up from 1 and are never reused, so an Unlisten with a stale handle, or with a
// server's initial 0, removes nothing.
size_t TArtNetPort::Listen(TListener AListener) {
    FListeners.emplace_back(FNextHandle, std::move(AListener));
    return FNextHandle++;
}

void TArtNetPort::Unlisten(size_t AHandle) {
    std::erase_if(FListeners, [AHandle](const auto& l) { return l.first == AHandle; });
}

void TArtNetPort::Dispatch(const platform::TUdpDatagram& ADatagram) {
    // A listener may let the port go, or add and remove listeners: the port stays until the
    // datagram has been handed round, and a listener removed meanwhile hears nothing more.
    const auto keep = FSelf.lock();
    // The round works from a snapshot of handles, so a listener added during the round is not
    // called for this datagram.
    std::vector<size_t> handles;
    for (const auto& l : FListeners)
        handles.push_back(l.first);
    for (size_t h : handles) {
        auto it =
            std::find_if(FListeners.begin(), FListeners.end(), [h](const auto& l) { return l.first == h; });
        if (it == FListeners.end()) continue;
        // A copy, so the callable stays valid even if the call erases its own entry from
        // FListeners.
        const TListener listener = it->second;
        listener(ADatagram);
    }
}

// ---- TArtnetServer

TArtnetServer::TArtnetServer() {
    // The timer keeps calling Refresh, which resends the whole universe in smTx, so a node that
    // lost a packet catches up.
    FSendTimer.OnTimer = [this] { Refresh(); };
    FSendTimer.SetEnabled(true);
}

TArtnetServer::~TArtnetServer() {
    FSendTimer.SetEnabled(false);
    // The listener captured this, so it is removed before the server goes; the port may outlive
    // the server when others hold it.
    if (FPort) FPort->Unlisten(FListening);
}

uint8_t TArtnetServer::getArnetDataByte(int32_t Index) const {
    // An index outside 0..511 reads as 0.
    if (Index < 0 || Index >= DMXChannels) return 0;
    return FArtnetData[size_t(Index)];
}

void TArtnetServer::setArnetDataByte(int32_t Index, uint8_t Value) {
    if (Index < 0 || Index >= DMXChannels) return;
    // In smRx the values come only from the network, so local writes are dropped. An unchanged
    // value sends nothing.
    if (FArtnetData[size_t(Index)] == Value || FServerMode == smRx) return;
    FArtnetData[size_t(Index)] = Value;
    Send();
}

void TArtnetServer::SetServerMode(TArtnetServerMode Value) {
    if (Value == FServerMode) return;
    FServerMode = Value;
    // Switching to smTx sends at once rather than waiting for the next timer tick.
    if (FServerMode == smTx) Send();
}

void TArtnetServer::SetArtNetDataMaster(uint8_t Value) {
    if (Value == FArtNetDataMaster) return;
    FArtNetDataMaster = Value;
    Send();
}

void TArtnetServer::SetArtNetDataBlackOut(bool Value) {
    if (Value == FArtnetDataBlackOut) return;
    FArtnetDataBlackOut = Value;
    Send();
}

void TArtnetServer::SetArtNetEnabled(bool Value) {
    if (Value == FArtNetEnabled) return;
    if (Value) {
        FPort = TArtNetPort::Acquire(); // raises, and the node stays disabled
        // The listener captures this; both disabling and the destructor unlisten it before the
        // server releases the port.
        FListening = FPort->Listen(
            [this](const platform::TUdpDatagram& d) { ReceiveDatagram(d.Data.data(), d.Data.size()); });
        FArtNetEnabled = true;
    } else {
        FArtNetEnabled = false;
        FPort->Unlisten(FListening);
        FPort.reset();
    }
}

// The packet holds the ID, the OpCode low byte first and protocol 14 high byte first. Bytes 12 and
// 13 stay zero, followed by the Port-Address low byte first and Length 512 high byte first (0x02,
// 0x00). ScaleUniverse gets the stored values, master and blackout, and fills the 512 bytes after
// the 18-byte header.
std::array<uint8_t, ArtDmxSize> TArtnetServer::BuildArtDmx() const {
    std::array<uint8_t, ArtDmxSize> p{};
    std::memcpy(p.data(), ArtNetID, sizeof ArtNetID);
    p[8] = OpDmx & 0xFF;
    p[9] = OpDmx >> 8;
    p[10] = ProtVer >> 8;
    p[11] = ProtVer & 0xFF;
    const uint16_t address = ArtDmxAddress(FSubnetArtNet, FUniverse);
    p[14] = uint8_t(address & 0xFF);
    p[15] = uint8_t(address >> 8);
    p[16] = DMXChannels >> 8;
    p[17] = DMXChannels & 0xFF;
    ScaleUniverse(FArtnetData, FArtNetDataMaster, FArtnetDataBlackOut, p.data() + ArtDmxHeader);
    return p;
}

void TArtnetServer::EndUpdate(bool ASend) {
    // An EndUpdate without a BeginUpdate does nothing, and only the outermost one acts. With two
    // nested brackets, the first EndUpdate takes the count from 2 to 1 and returns.
    if (FUpdating <= 0 || --FUpdating > 0) return;
    // The held flag is cleared even when ASend is false, so a later bracket does not send on
    // behalf of one that ended in an error.
    if (std::exchange(FSendHeld, false) && ASend) Send();
}

void TArtnetServer::Send() {
    if (FUpdating > 0) {
        FSendHeld = true;
        return;
    }
    if (FDestIP == "0.0.0.0" || !FArtNetEnabled) return;
    const auto packet = BuildArtDmx();
    FPort->SendTo(FDestIP, packet.data(), packet.size());
}

void TArtnetServer::Refresh() {
    // The timer is turned off during the send and on again after it, and the catch ensures it is
    // re-enabled even when Send raises.
    FSendTimer.SetEnabled(false);
    try {
        if (FServerMode == smTx) Send();
    } catch (const std::exception&) {
        // Nobody to tell on a timer tick; the next change raises to its caller.
    }
    FSendTimer.SetEnabled(true);
}

void TArtnetServer::ReceiveDatagram(const uint8_t* Data, size_t Size) {
    const auto data = ArtDmxData(Data, Size, ArtDmxAddress(FSubnetArtNet, FUniverse));
    // A transmitting node owns its values: storing another sender's data would make the output
    // stop matching the faders and suppress re-sending the fader's value.
    if (data.empty() || FServerMode == smTx) return;
    // Only changed channels are stored and reported. A 24-channel packet touches indices 0 to 23,
    // and the rest keep their values. OnArtnetReceive gets the zero-based index.
    for (size_t j = 0; j < data.size(); ++j) {
        if (data[j] == FArtnetData[j]) continue;
        FArtnetData[j] = data[j];
        if (OnArtnetReceive) OnArtnetReceive(int32_t(j), data[j]);
    }
}

// ---- TDMXArtNetDelegate

TDMXArtNetDelegate::TDMXArtNetDelegate(IInterface* AController)
    : TIaAObject(AController), FArtNetServer(std::make_unique<TArtnetServer>()) {}

HRESULT TDMXArtNetDelegate::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IDMXArtNetInterfaceDelegate>(this, IID, Obj) ||
        OfferInterface<IDMXInterfaceDelegate>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TDMXArtNetDelegate::DoAfterControllerConstruction() {
    // The interface is a raw pointer found through the root once the controller is built; each
    // Changed method does nothing while it is null.
    FDMXInterface = Supports<IDMXInterface>(GetRootIntf()).get();
    FArtNetServer->SetServerMode(smTx);
}

namespace {

// Adapter that lets WriteChange drive the node: its bracket calls and level writes go straight to
// the server.
struct TNodeLevels {
    TArtnetServer& Node;
    void BeginUpdate() { Node.BeginUpdate(); }
    void EndUpdate(bool ASend) { Node.EndUpdate(ASend); }
    void SetLevel(int32_t Index, uint8_t Value) { Node.setArnetDataByte(Index, Value); }
    void SetMasterLevel(uint8_t Value) { Node.SetArtNetDataMaster(Value); }
};

} // namespace

void TDMXArtNetDelegate::ChangedDMX(int32_t Index, int32_t Value) {
    if (FDMXInterface) WriteChange(*FDMXInterface, TNodeLevels{*FArtNetServer}, Index, Value);
}

void TDMXArtNetDelegate::ChangedActive() {
    if (!FDMXInterface) return;
    // Enabling may raise from the bind; the levels are then not passed to ShowSenderLevels.
    FArtNetServer->SetArtNetEnabled(FDMXInterface->GetActive());
    if (FDMXInterface->GetActive())
        ShowSenderLevels(*FDMXInterface, FArtNetServer->GetArnetData(), FArtNetServer->GetArtNetDataMaster(),
                         FArtNetServer->GetArtNetDataBlackOut());
}

void TDMXArtNetDelegate::ChangedBlackOut() {
    if (!FDMXInterface) return;
    FArtNetServer->SetArtNetDataBlackOut(FDMXInterface->GetBlackOut());
    // The interface's blackout is set back from the server's value inside a TDelegateUpdate scope
    // on the interface.
    TDelegateUpdate updating(FDMXInterface);
    FDMXInterface->SetBlackOut(FArtNetServer->GetArtNetDataBlackOut());
}

// ---- the one-output device

namespace {

// One object whose parts, the delegate and the DMX interface, are both created with this object's
// identity as their controller.
class TArtNetOutput : public foundation::TIaAObject, public virtual IDMXNamedInterfaceDelegate {
public:
    explicit TArtNetOutput(const std::string& ADestIP) : FAddress(ADestIP) {
        FDelegate = Make<TDMXArtNetDelegate>(Identity());
        FDelegate->setDestIP(ADestIP);
        FIntf = NewDMXInterface(FDelegate).get(); // a part of this object: not counted
    }

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IDMXNamedInterfaceDelegate>(this, IID, Obj)) return S_OK;
        // The parts answer for themselves; the root answers for them so that each finds the other.
        if (FIntf && (IID == IDMXInterface::IID || IID == IDMXNamedInterface::IID))
            return FIntf->QueryInterface(IID, Obj);
        if (FDelegate && (IID == IDMXArtNetInterfaceDelegate::IID || IID == IDMXInterfaceDelegate::IID))
            return FDelegate->QueryOwnInterface(IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    // The default name lasts until SetName gives a non-empty one; an empty name restores it.
    std::string GetName() override { return FName.empty() ? "Art-Net " + FAddress : FName; }
    void SetName(const std::string& Value) override { FName = Value; }
    std::string GetHardwareID() override { return FAddress; }

private:
    std::string FAddress, FName;
    TDMXArtNetDelegate* FDelegate = nullptr;
    IDMXInterface* FIntf = nullptr;
};

IPtr<IDMXArtNetInterfaceDelegate> DoNewDMXArtNetDelegate(IInterface* AController) {
    return IPtr<IDMXArtNetInterfaceDelegate>(Make<TDMXArtNetDelegate>(AController));
}

IPtr<IDMXNamedInterfaceDelegate> DoNewArtNetOutput(const std::string& ADestIP) {
    return IPtr<IDMXNamedInterfaceDelegate>(Make<TArtNetOutput>(ADestIP));
}

} // namespace

// Both entry points stay unset until InstallDMXArtNet assigns the factories below.
foundation::TEntryPoint<IPtr<IDMXArtNetInterfaceDelegate>(IInterface*)> NewDMXArtNetDelegate{
    "NewDMXArtNetDelegate"};
foundation::TEntryPoint<IPtr<IDMXNamedInterfaceDelegate>(const std::string&)> NewArtNetOutput{
    "NewArtNetOutput"};

void InstallDMXArtNet() {
    NewDMXArtNetDelegate = DoNewDMXArtNetDelegate;
    NewArtNetOutput = DoNewArtNetOutput;
}

} // namespace dmx
