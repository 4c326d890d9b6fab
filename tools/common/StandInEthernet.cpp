#include "tools/common/StandInEthernet.h"

#include "foundation/Exceptions.h"

namespace tools {

using foundation::OfferInterface;
using foundation::S_OK;
using namespace foundation::literals;

namespace {

// The request carries no arguments; the answer carries one string ("s").
const osc::TOSCMethodFootprint InfoRequest{"/osc/info", "", "Info", "Ask for the information strings"};
const osc::TOSCMethodFootprint InfoAnswer{"/osc/info", "s", "Info", "The information strings", "Strings"};

// The GUID of the Ethernet media interfaces, as the medium reports it.
constexpr TGUID EthernetIntfIID = "{2A24C639-7B66-471C-8EB0-42A74582819F}"_guid;

} // namespace

std::optional<TStringsData> ParseInfoStrings(const std::string& AText) {
    // The closing ";" guarantees each find below succeeds, so end is never npos inside the loop.
    if (AText.empty() || AText.back() != ';') return std::nullopt;
    TStringsData strings;
    size_t from = 0;
    while (from < AText.size()) {
        const size_t end = AText.find(';', from);
        // For "a=1;b=;" the parts are "a=1" and "b=", giving (a,1) and (b,""); a value keeps any
        // later "=".
        const std::string part = AText.substr(from, end - from);
        const size_t eq = part.find('=');
        // An empty part, as in "a=1;;", has no "=" and fails the whole text, as does "=x" with its
        // empty key.
        if (eq == std::string::npos || eq == 0) return std::nullopt;
        strings.push_back({part.substr(0, eq), part.substr(eq + 1)});
        from = end + 1;
    }
    return strings;
}

HRESULT TStandInEthernet::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<devices::IQV_Media>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

TGUID TStandInEthernet::MediaIntf() {
    return EthernetIntfIID;
}

TStandInEthernetIntf::TStandInEthernetIntf(IDevice* AOwner, IPtr<osc::IOSCServer> AServer)
    : FOwner(AOwner), FMedia(foundation::Make<TStandInEthernet>()), FServer(std::move(AServer)),
      FReceiver(osc::CreateOSCMethodReceiverDefault()) {
    // Only answers with the InfoAnswer footprint reach InfoReceived.
    FReceiver->AddOSCMethod(InfoAnswer, [this](osc::IOSCServer*, osc::IOSCMethod* m) { InfoReceived(m); });
    // Without a server nothing is registered, and AskInfo sends nothing.
    if (FServer) FServer->AddReceiver(FReceiver.get());
    // Where the medium would hear the device announce itself again after a restart, the stand-in
    // keeps asking; a device that never answered is asked too, as discovery keeps looking.
    FInfoTimer.OnTimer = [this] {
        // FOwner is null after BeforeDestruction, so a tick then sends nothing.
        if (FOwner && (FOwner->IsRebooting() || !FReceivedStrings)) AskInfo();
    };
    FInfoTimer.SetEnabled(true);
}

HRESULT TStandInEthernetIntf::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<devices::IQV_Media_Intf>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TStandInEthernetIntf::BeforeDestruction() {
    // The timer is stopped and its handler dropped before the receiver is unregistered.
    FInfoTimer.SetEnabled(false);
    FInfoTimer.OnTimer = nullptr;
    if (FServer) FServer->RemoveReceiver(FReceiver.get());
    FReceiver->DeleteOSCMethod(InfoAnswer);
    FOwner = nullptr;
}

void TStandInEthernetIntf::AskInfo() {
    if (!FServer) return;
    IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
    m->FromFootprint(InfoRequest);
    FServer->SendMethod(m.get());
}

void TStandInEthernetIntf::ApplyStrings(const TStringsData& AStrings) {
    if (!FOwner) return;
    // Keeps the owner referenced while its methods run.
    IPtr<IDevice> keep(FOwner);
    for (const auto& pair : AStrings)
        if (pair.Field == "hard_addr") FHardwareAddress = pair.Value;
    InitFromNetwork(AStrings);
    // Set before the device is refreshed, so the timer stops asking unless the device reboots.
    FReceivedStrings = true;
    FOwner->RefreshFromNetwork(AStrings);
}

// Network input: an answer that is not in the "k=v;...;" form is dropped.
void TStandInEthernetIntf::InfoReceived(osc::IOSCMethod* AMethod) {
    if (AMethod->GetOSCParameterCount() != 1) return;
    auto strings = ParseInfoStrings(AMethod->getParameters(0)->GetAsString());
    if (!strings) return;
    // Only well-formed answers are counted; ApplyStrings called directly does not add to FAnswers.
    ++FAnswers;
    ApplyStrings(*strings);
}

TStandInEthernetIntf* AttachStandInEthernet(IDevice* ADevice, IPtr<osc::IOSCServer> AServer, bool AAskInfo) {
    auto* intf = foundation::Make<TStandInEthernetIntf>(ADevice, std::move(AServer));
    ADevice->AddHwIntf(intf);
    if (AAskInfo) intf->AskInfo();
    return intf;
}

TStandInEthernetIntf* AttachStandInEthernet(IDevice* ADevice, const std::string& AAddress, uint16_t APort,
                                            uint16_t ALocalPort, bool AAskInfo) {
    // Null when the created server does not offer IOSCServer_UDP, which raises below.
    auto udp = foundation::Supports<osc::IOSCServer_UDP>(osc::CreateOSCServer_UDP(nullptr));
    if (!udp) throw foundation::Exception("No UDP transport is installed.");
    // Local port first, then the destination port and address.
    udp->SetUDP(ALocalPort, APort, AAddress);
    return AttachStandInEthernet(ADevice, IPtr<osc::IOSCServer>(udp), AAskInfo);
}

} // namespace tools
