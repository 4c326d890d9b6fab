#include "dmx/DMX.ArtNet.Nodes.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "platform/Adapters.h"

namespace dmx {

using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;

namespace {

constexpr int MaxAnswersPerPoll = 64;
constexpr int64_t AnswerGapMs = 1000; // per controller

TArtNetIdentity& NodeIdentity() {
    static TArtNetIdentity identity;
    return identity;
}

std::string MACText(const std::array<uint8_t, 6>& AMAC) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", AMAC[0], AMAC[1], AMAC[2], AMAC[3],
                  AMAC[4], AMAC[5]);
    return text;
}

// One output port of a node: an Art-Net delegate aimed at the node's address and the port's
// address, with its DMX interface, as parts of one object.
class TNodePortOutput : public foundation::TIaAObject,
                        public virtual IDMXNamedInterfaceDelegate,
                        public virtual IDMXOutputInfo {
public:
    TNodePortOutput(const std::string& AAddress, uint16_t APortAddress, bool AFirst,
                    std::shared_ptr<TArtPollReply> AReply)
        : FAddress(AAddress), FPortAddress(APortAddress), FFirst(AFirst), FReply(std::move(AReply)) {
        FName = FReply->ShortName + " (" + FAddress + " " + PortAddressText(APortAddress) + ")";
        FDelegate = Make<TDMXArtNetDelegate>(Identity());
        FDelegate->setDestIP(AAddress);
        // The node's Net is the subnet's bits 4 to 10, its Sub-Net the low 4 bits.
        FDelegate->setSubnet(APortAddress >> 4);
        FDelegate->setUniverse(APortAddress & 0x0F);
        FIntf = NewDMXInterface(FDelegate).get(); // a part of this object: not counted
    }

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IDMXNamedInterfaceDelegate>(this, IID, Obj) ||
            OfferInterface<IDMXOutputInfo>(this, IID, Obj))
            return S_OK;
        if (FIntf && (IID == IDMXInterface::IID || IID == IDMXNamedInterface::IID))
            return FIntf->QueryInterface(IID, Obj);
        if (FDelegate && (IID == IDMXArtNetInterfaceDelegate::IID || IID == IDMXInterfaceDelegate::IID))
            return FDelegate->QueryOwnInterface(IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    std::string GetName() override { return FName; }
    void SetName(const std::string& Value) override { FName = Value; }
    // What the registry knows the port by when the node comes back.
    std::string GetHardwareID() override { return FAddress + "/" + PortAddressText(FPortAddress); }

    std::vector<std::pair<std::string, std::string>> GetInfoLines() override {
        const TArtPollReply& r = *FReply;
        return {{"Long name", r.LongName},
                {"Report", r.NodeReport},
                {"Firmware", std::to_string(r.VersInfo >> 8) + "." + std::to_string(r.VersInfo & 0xFF)},
                {"MAC", MACText(r.MAC)},
                {"Address", FAddress},
                {"Port-Address", PortAddressText(FPortAddress)}};
    }
    std::string GetActivationName() override { return FFirst ? FReply->ShortName : std::string(); }

private:
    std::string FAddress;
    uint16_t FPortAddress;
    bool FFirst;
    std::shared_ptr<TArtPollReply> FReply;
    std::string FName;
    TDMXArtNetDelegate* FDelegate = nullptr;
    IDMXInterface* FIntf = nullptr;
};

std::unique_ptr<TArtNetNodes>& Discovery() {
    static std::unique_ptr<TArtNetNodes> discovery;
    return discovery;
}

} // namespace

void SetArtNetIdentity(const TArtNetIdentity& AIdentity) {
    NodeIdentity() = AIdentity;
}

TArtNetNodes::TArtNetNodes() {
    FTimer.OnTimer = [this] { Poll(); };
}

TArtNetNodes::~TArtNetNodes() {
    Stop();
    // Outputs leave one by one: the registry may call back into the window meanwhile.
    auto nodes = std::move(FNodes);
    nodes.clear();
}

void TArtNetNodes::Start() {
    if (FTimer.GetEnabled()) return;
    FTimer.SetEnabled(true);
    Poll();
}

void TArtNetNodes::Stop() {
    FTimer.SetEnabled(false);
    if (FPort) FPort->Unlisten(FListening);
    FPort.reset();
}

std::vector<std::pair<std::string, uint8_t>> TArtNetNodes::Nodes() const {
    std::vector<std::pair<std::string, uint8_t>> keys;
    for (const auto& [key, node] : FNodes)
        keys.push_back(key);
    return keys;
}

void TArtNetNodes::ReadNetworks() {
    FNetworks.clear();
    if (!platform::NetworkAdapters) return;
    try {
        for (const auto& adapter : platform::NetworkAdapters())
            for (const auto& a : adapter.Addresses) {
                const auto address = foundation::ParseIPv4(a.Address),
                           mask = foundation::ParseIPv4(a.Netmask);
                if (address && mask && (*address >> 24) != 127) FNetworks.push_back({*address, *mask});
            }
    } catch (const std::exception&) {
        // No list this time: nothing to poll until the next.
    }
}

bool TArtNetNodes::OwnAddress(uint32_t A) const {
    return (A >> 24) == 127 ||
           std::any_of(FNetworks.begin(), FNetworks.end(), [A](const TNetwork& n) { return n.Address == A; });
}

const TArtNetNodes::TNetwork* TArtNetNodes::NetworkOf(uint32_t A) const {
    for (const auto& n : FNetworks)
        if ((n.Address & n.Mask) == (A & n.Mask)) return &n;
    return nullptr;
}

void TArtNetNodes::Poll() {
    // Nodes that have not answered three polls in a row leave, their outputs with them.
    for (auto it = FNodes.begin(); it != FNodes.end();) {
        TNode& node = it->second;
        node.Missed = node.Heard ? 0 : node.Missed + 1;
        node.Heard = false;
        if (node.Missed >= ArtNodeMissedPolls) {
            TNode gone = std::move(node);
            it = FNodes.erase(it);
        } else {
            ++it;
        }
    }
    FAnswered.clear();
    FAnswers = 0;
    ReadNetworks();
    if (!FPort) {
        try {
            FPort = TArtNetPort::Acquire();
        } catch (const std::exception&) {
            return; // another program holds the port: tried again at the next poll
        }
        FListening = FPort->Listen([this](const platform::TUdpDatagram& d) { Receive(d); });
    }
    const auto poll = BuildArtPoll();
    for (const auto& n : FNetworks) {
        const uint32_t broadcast = n.Address | ~n.Mask;
        if (broadcast == n.Address) continue; // a /32 has no one else on it
        try {
            FPort->SendTo(foundation::IPv4Text(broadcast), poll.data(), poll.size());
        } catch (const std::exception&) {
            // That network is down; the others are still polled.
        }
    }
}

void TArtNetNodes::Receive(const platform::TUdpDatagram& ADatagram) {
    const auto from = foundation::ParseIPv4(ADatagram.FromAddress);
    // Our own polls and replies come back to us; nodes beyond a router were not asked.
    if (!from || OwnAddress(*from) || !NetworkOf(*from)) return;
    const uint8_t* data = ADatagram.Data.data();
    const size_t size = ADatagram.Data.size();
    if (IsArtPoll(data, size)) {
        Answer(ADatagram.FromAddress, *from);
        return;
    }
    if (auto reply = ParseArtPollReply(data, size)) Heard(ADatagram.FromAddress, *reply);
}

void TArtNetNodes::Answer(const std::string& AController, uint32_t AFrom) {
    const int64_t now = platform::Now();
    auto last = FAnswered.find(AFrom);
    if (FAnswers >= MaxAnswersPerPoll || (last != FAnswered.end() && now - last->second < AnswerGapMs))
        return;
    FAnswered[AFrom] = now;
    ++FAnswers;
    const TNetwork* network = NetworkOf(AFrom);
    TArtPollReply reply;
    reply.IP = network->Address;
    reply.BindIp = network->Address;
    reply.BindIndex = 1;
    reply.VersInfo = 0x0100;
    reply.Status1 = 0xD0; // indicators normal, addresses set by the front panel
    reply.Status2 = 0x08; // 15-bit port addresses
    reply.NumPorts = 0;   // a controller: it drives nodes, it has no ports of its own
    reply.Style = ArtStyleController;
    reply.ShortName = NodeIdentity().ShortName;
    reply.LongName = NodeIdentity().LongName;
    reply.NodeReport = "#0001 [0000] Power On Tests successful";
    const auto packet = BuildArtPollReply(reply);
    try {
        FPort->SendTo(AController, packet.data(), packet.size());
    } catch (const std::exception&) {
        // It polls again in a few seconds.
    }
}

void TArtNetNodes::Heard(const std::string& AFrom, const TArtPollReply& AReply) {
    const auto key = std::pair(AFrom, AReply.BindIndex);
    auto it = FNodes.find(key);
    if (it == FNodes.end()) {
        // Full: the nodes known keep refreshing, a flood of made-up ones is left out.
        if (FNodes.size() >= ArtMaxNodes) return;
        it = FNodes.emplace(key, TNode{}).first;
        it->second.Reply = std::make_shared<TArtPollReply>(AReply);
    } else {
        *it->second.Reply = AReply;
    }
    TNode& node = it->second;
    node.Heard = true;
    // The outputs follow the node's ports: a port readdressed leaves and comes back under its new
    // address, one the node no longer offers leaves.
    std::vector<uint16_t> addresses;
    for (const auto& port : AReply.OutputPorts())
        if (std::find(addresses.begin(), addresses.end(), port.PortAddress) == addresses.end())
            addresses.push_back(port.PortAddress);
    std::vector<TPortOutput> keep, gone;
    for (auto& o : node.Outputs)
        (std::find(addresses.begin(), addresses.end(), o.PortAddress) != addresses.end() ? keep : gone)
            .push_back(std::move(o));
    node.Outputs = std::move(keep);
    gone.clear();
    for (size_t i = 0; i < addresses.size(); ++i) {
        const uint16_t address = addresses[i];
        // Looked up each time: the registry's listeners run as an output is made, and the node
        // must still be there to take it.
        auto cur = FNodes.find(key);
        if (cur == FNodes.end()) return;
        const auto& outputs = cur->second.Outputs;
        if (std::any_of(outputs.begin(), outputs.end(),
                        [address](const TPortOutput& o) { return o.PortAddress == address; }))
            continue;
        auto output = IPtr<IDMXNamedInterfaceDelegate>(
            Make<TNodePortOutput>(AFrom, address, i == 0 && AReply.BindIndex <= 1, cur->second.Reply));
        cur = FNodes.find(key);
        if (cur == FNodes.end()) return;
        cur->second.Outputs.push_back({address, std::move(output)});
    }
}

foundation::TEntryPoint<void()> StartArtNetDiscovery{"StartArtNetDiscovery"};
foundation::TEntryPoint<void()> StopArtNetDiscovery{"StopArtNetDiscovery"};

TArtNetNodes* ArtNetDiscovery() {
    return Discovery().get();
}

void InstallArtNetDiscovery() {
    StartArtNetDiscovery = [] {
        if (!Discovery()) Discovery() = std::make_unique<TArtNetNodes>();
        Discovery()->Start();
    };
    StopArtNetDiscovery = [] { FinalizeArtNetDiscovery(); };
}

void FinalizeArtNetDiscovery() {
    StartArtNetDiscovery = nullptr;
    StopArtNetDiscovery = nullptr;
    auto going = std::move(Discovery());
    going.reset();
}

} // namespace dmx
