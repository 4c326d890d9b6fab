/*
 * Turns Ethernet discovery reports into devices and keeps each device's UDP transport aimed.
 * TQVMediaEthernet listens to the DNS-SD registry and, for each "_osc._udp" report with a
 * "hard_addr", looks up, creates, refreshes or removes the server's device. The device's
 * TQVIntf_Ethernet then parses the report's strings into its two IP slots and chooses where its
 * UDP transport points. setIPPair goes the other way and sends a slot to the device. gEthernet
 * holds the one medium for Media() and Current(). AfterConstructionSafe installs the listener
 * before it registers the medium with the server.
 */
#include "devices/QV.Media.Ethernet.h"

#include "devicelink/IPInfo.h"
#include "devices/QV.Server.h"
#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "foundation/Text.h"
#include "osc/OSC.Utils.h"

namespace devices {

using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;

namespace oscfp {
// setIPPair fills the five parameters in this order, with the addresses packed into integers by
// AddressNumber.
const osc::TOSCMethodFootprint SetNetInfo{"/osc/setNetInfo", "iiiiT", "Set Net Info",
                                          "Set one of the device's IP configurations",
                                          "Index;IP;SubnetMask;DefaultGateway;IsEnabled"};
}

namespace {

// Set by the constructor and cleared only while it still points at the same medium, so Media() and
// Current() can return null.
TQVMediaEthernet* gEthernet = nullptr;
// Stands for an unset address: Configured rejects it, and ParsePair uses it as the gateway when
// none is given.
const std::string NoAddress = "0.0.0.0";

class EMalformedStrings : public foundation::Exception {
public:
    explicit EMalformedStrings(const std::string& AWhat) : Exception("Malformed device string: " + AWhat) {}
};

bool Reachable(const std::string& AIP) {
    return devicelink::IPInfo().CanReachIP(AIP);
}

bool Configured(const TIPPair& P) {
    return P.IP != NoAddress && P.SubnetMask != NoAddress && P.IsEnabled;
}

std::string CheckedAddress(const std::string& AText, const std::string& AKey) {
    if (!foundation::ParseIPv4(AText)) throw EMalformedStrings(AKey + "=" + AText);
    return AText;
}

// A whole number, sign allowed, nothing else.
bool ParseFlag(const std::string& AText, int64_t& AValue) {
    return foundation::WholeNumber(AText, AValue);
}

// IP|mask[|gateway]|flag, or IP|mask (enabled).
TIPPair ParsePair(const std::string& AKey, const std::string& AValue) {
    const auto parts = foundation::SplitText(AValue, '|');
    if (parts.size() < 2 || parts.size() > 4) throw EMalformedStrings(AKey + "=" + AValue);
    TIPPair p;
    p.IP = CheckedAddress(parts[0], AKey);
    p.SubnetMask = CheckedAddress(parts[1], AKey);
    p.DefaultGateway = parts.size() == 4 ? CheckedAddress(parts[2], AKey) : NoAddress;
    p.IsEnabled = true;
    if (parts.size() > 2) {
        int64_t flag = 0;
        if (!ParseFlag(parts.back(), flag)) throw EMalformedStrings(AKey + "=" + AValue);
        if (AKey == "ip0") p.IsEnabled = flag != 0; // slot 1 is always taken as enabled
    }
    return p;
}

uint16_t ParsePort(const std::string& AText) {
    unsigned v = 0;
    // The length check rejects "000080" before parsing, and the range check rejects "0" and
    // "65536".
    if (AText.size() > 5 || !foundation::WholeNumber(AText, v) || v < 1 || v > 65535)
        throw EMalformedStrings("service_port=" + AText);
    return uint16_t(v);
}

// Text that does not parse becomes 0, and the unsigned address is reinterpreted as a signed OSC
// integer.
int32_t AddressNumber(const std::string& AText) {
    return int32_t(foundation::ParseIPv4(AText).value_or(0));
}

} // namespace

// ---- TQVIntf_Ethernet

TQVIntf_Ethernet::TQVIntf_Ethernet(IDevice* ADevOwner) : TQVIntf(ADevOwner) {
    if (osc::CreateOSCServer_UDP) FOSCServer = osc::CreateOSCServer_UDP(nullptr);
}

HRESULT TQVIntf_Ethernet::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IQV_Media_Intf_Ethernet>(this, IID, Obj)) return S_OK;
    return TQVIntf::QueryOwnInterface(IID, Obj);
}

IPtr<IQV_Media> TQVIntf_Ethernet::Media() {
    return IPtr<IQV_Media>(gEthernet);
}

// Any one slot with an address, a mask and the enabled flag makes the interface active.
bool TQVIntf_Ethernet::IsActive() {
    for (const auto& p : FIPPairs)
        if (Configured(p)) return true;
    return false;
}

// Only the enabled flag and the address count here, not the mask.
bool TQVIntf_Ethernet::CanReachDevice() {
    for (const auto& p : FIPPairs)
        if (p.IsEnabled && Reachable(p.IP)) return true;
    return false;
}

// Prefers the first configured slot this computer can reach, then the first configured slot at
// all, then an empty pair.
TIPPair TQVIntf_Ethernet::IPPairUsed() {
    const TIPPair* first = nullptr;
    for (const auto& p : FIPPairs) {
        if (!Configured(p)) continue;
        if (Reachable(p.IP)) return p;
        if (!first) first = &p;
    }
    return first ? *first : TIPPair{};
}

TIPPair TQVIntf_Ethernet::getIPPair(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FIPPairs.size()) throw osc::EListError(Index);
    return FIPPairs[size_t(Index)];
}

void TQVIntf_Ethernet::setIPPair(int32_t Index, const TIPPair& AIPPair) {
    if (Index < 0 || size_t(Index) >= FIPPairs.size()) throw osc::EListError(Index);
    // Keeps the interface counted while it sends and while MediaChanged notifies.
    IPtr<IQV_Media_Intf> keep(this);
    TIPPair& slot = FIPPairs[size_t(Index)];
    // For slot 0 the message still carries its stored address, mask and gateway, with only the new
    // flag.
    if (Index == 0)
        slot.IsEnabled = AIPPair.IsEnabled;
    else
        slot = AIPPair;
    if (FOSCServer) {
        IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
        m->FromFootprint(oscfp::SetNetInfo);
        m->getParameters(0)->SetAsInt(Index);
        m->getParameters(1)->SetAsInt(AddressNumber(slot.IP));
        m->getParameters(2)->SetAsInt(AddressNumber(slot.SubnetMask));
        m->getParameters(3)->SetAsInt(AddressNumber(slot.DefaultGateway));
        m->getParameters(4)->SetAsBool(slot.IsEnabled);
        FOSCServer->SendMethod(m.get());
    }
    MediaChanged();
}

uint16_t TQVIntf_Ethernet::GetLocalPort() {
    auto udp = Supports<osc::IOSCServer_UDP>(FOSCServer);
    return udp ? udp->GetLPort() : 0;
}

uint16_t TQVIntf_Ethernet::GetForeignPort() {
    auto udp = Supports<osc::IOSCServer_UDP>(FOSCServer);
    return udp ? udp->GetFPort() : 0;
}

void TQVIntf_Ethernet::SetLocalPort(uint16_t Value) {
    if (auto udp = Supports<osc::IOSCServer_UDP>(FOSCServer)) udp->SetLPort(Value);
}

// MediaChanged fires only on a real change, so repeated identical reports stay quiet.
void TQVIntf_Ethernet::StorePair(size_t ASlot, const TIPPair& APair) {
    if (FIPPairs[ASlot] == APair) return;
    FIPPairs[ASlot] = APair;
    MediaChanged();
}

void TQVIntf_Ethernet::ApplyStrings(const TStringsData& AStringsData) {
    try {
        ApplyStringsOrRaise(AStringsData);
    } catch (...) {
        // What the device announced wrongly is ignored; what was taken before it stays.
    }
}

void TQVIntf_Ethernet::ApplyStringsOrRaise(const TStringsData& AStringsData) {
    // Without a UDP transport nothing is taken, not even the hardware address.
    auto udp = Supports<osc::IOSCServer_UDP>(FOSCServer);
    if (!udp) return;
    IPtr<IQV_Media_Intf> keep(this);
    uint16_t port = 0;
    std::string ip;
    // Strings are taken in order, and a later duplicate of "service_port" or "service_ip" wins.
    for (const auto& s : AStringsData) {
        if (s.Field == "service_port")
            port = ParsePort(s.Value);
        else if (s.Field == "service_ip")
            ip = CheckedAddress(s.Value, s.Field);
        else if (s.Field == "ip0")
            StorePair(0, ParsePair(s.Field, s.Value));
        else if (s.Field == "ip1")
            StorePair(1, ParsePair(s.Field, s.Value));
        else if (s.Field == "hard_addr")
            SetHardwareAddress(s.Value);
    }
    // The transport is aimed only when the report gave both a port and an address.
    if (port == 0 || ip.empty()) return;

    // Which address to talk to: the announced one, unless the device is better reached by the
    // address of its slot 0 configuration.
    const TIPPair& slot0 = FIPPairs[0];
    const bool reach0 = Reachable(slot0.IP), reach1 = Reachable(FIPPairs[1].IP);
    const bool linkLocal0 = devicelink::TIPInfo::IsLinkLocalIP(slot0.IP);
    bool aim = false;
    if (ip != slot0.IP)
        aim = reach1 && !(reach0 && !linkLocal0);
    else if (reach0)
        aim = !reach1 || !linkLocal0 || (udp->GetFPort() == 0 && udp->GetIPAddr() == NoAddress);
    // Keeps the local port and changes only the destination port and address.
    if (aim) udp->SetUDP(udp->GetLPort(), port, ip);
}

// ---- TQVMediaEthernet

TQVMediaEthernet::TQVMediaEthernet() {
    // A second medium would replace the first here.
    gEthernet = this;
}

TQVMediaEthernet::~TQVMediaEthernet() {
    if (gEthernet == this) gEthernet = nullptr;
}

TQVMediaEthernet* TQVMediaEthernet::Current() {
    return gEthernet;
}

HRESULT TQVMediaEthernet::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IQV_Media>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

// The listener goes in first, so the medium hears reports from the moment the server knows it.
void TQVMediaEthernet::AfterConstructionSafe() {
    Listen();
    TQV_Server::RegisterMedia(this);
}

void TQVMediaEthernet::BeforeDestruction() {
    TDNSServices::RemoveNotifyServiceChange(this);
    if (gEthernet == this) gEthernet = nullptr;
}

// Once per registry (it ignores a second registration): a registry created after the medium is
// listened to from the next discovery on.
void TQVMediaEthernet::Listen() {
    TDNSServices::AddNotifyServiceChange(
        this, [this](TServiceAction AAction, TDNSService& AService) { ServiceChanged(AAction, AService); });
}

// Results of the search arrive through ServiceChanged.
void TQVMediaEthernet::SendDiscover() {
    Listen();
    TDNSServices::FindService("_osc._udp", "local");
}

// The interface takes the hardware address and strings first, then the device refreshes from the
// same strings.
void TQVMediaEthernet::Apply(IDevice* ADevice, const std::string& AHardAddr, const TStringsData& AStrings) {
    if (auto intf = ADevice->getHwIntfByMedia(GetName())) {
        intf->SetHardwareAddress(AHardAddr);
        intf->InitFromNetwork(AStrings);
    }
    ADevice->RefreshFromNetwork(AStrings);
}

void TQVMediaEthernet::ServiceChanged(TServiceAction AAction, const TDNSService& AService) {
    if (AService.ServiceType() != "_osc._udp") return;
    const std::string hardAddr = AService.getStringValue("hard_addr");
    // The hardware address is the key getDevicesSN looks devices up by, so a report without one is
    // dropped.
    if (hardAddr.empty()) return;
    IQV_Server* server = QVServer ? QVServer() : nullptr;
    if (!server) return;
    // Copied: the service of a removal lives only for this call, and what follows may run the
    // loop in place.
    TStringsData strings = AService.StringsList();
    // Added so the interface's ApplyStrings finds the port and address among the strings.
    strings.push_back({"service_port", std::to_string(AService.Port())});
    strings.push_back({"service_ip", AService.IP()});
    const std::string instance = AService.Instance(), devType = AService.getStringValue("devtype");
    const int32_t intfIndex = AService.Intf();
    IPtr<IQV_Media> keepMedium(this);

    // Counted for the whole report: removing the device may drop the server's reference.
    IPtr<IDevice> device = server->getDevicesSN(hardAddr);
    // For example, a change for an unknown serial becomes an addition, and an addition for a known
    // one becomes a change. So saRedetected below always has a device.
    if (!device && (AAction == saChanged || AAction == saRedetected)) AAction = saAdded;
    if (device && AAction == saAdded) AAction = saChanged;
    switch (AAction) {
    case saAdded:
        // Full: no device model is built only to be refused.
        if (server->GetDevicesCount() >= MaxListedDevices) break;
        // A device the server already knows for this serial is preferred to building a new one
        // from "devtype".
        if (FindDeviceForSerial) FindDeviceForSerial(hardAddr, device);
        if (!device) device = CreateAnnouncedDevice(devType);
        if (device) {
            Apply(device.get(), hardAddr, strings);
            server->AddDevice(device.get());
        }
        break;
    case saChanged:
        Apply(device.get(), hardAddr, strings);
        break;
    case saRedetected:
        // A redetection refreshes only a device that is rebooting.
        if (device->IsRebooting()) Apply(device.get(), hardAddr, strings);
        break;
    case saRemoved:
        if (device) server->RemoveDevice(device.get());
        break;
    }
    // After a removal the device is still held here, so its interface is stamped as well.
    if (!device) return;
    if (auto intf = device->getHwIntfByMedia(GetName())) {
        // Records the DNS-SD instance and network interface the report came from.
        intf->SetUserData(std::make_unique<TEtherUserData>(instance, intfIndex));
        intf->SetReceivedStrings(true);
    }
}

} // namespace devices
