#include "devices/DNSSD.Multicast.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/IPv4.h"
#include "platform/Adapters.h"
#include "platform/ErrorBoundary.h"

namespace devices {

namespace {

std::string Trimmed(std::string Name) {
    if (!Name.empty() && Name.front() == '.') Name.erase(0, 1);
    if (!Name.empty() && Name.back() == '.') Name.pop_back();
    return Name;
}

// DNS names compare without regard to ASCII letter case.
std::string Lower(std::string S) {
    for (char& c : S)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return S;
}

// The first live A and TXT record of each name in a message, found once per message: a datagram
// with many services must not cost a scan of every record for each of them.
struct TRecordIndex {
    std::unordered_map<std::string, const TDNS_RecordA*> A;
    std::unordered_map<std::string, const TDNS_RecordTXT*> TXT;

    explicit TRecordIndex(const TDNS_Packet& P) {
        for (const auto& r : P.Records) {
            // A record that is going away (TTL 0) tells nothing about the service as it is now.
            if (r->TTL == 0) continue;
            if (const auto* a = dynamic_cast<const TDNS_RecordA*>(r.get()))
                A.emplace(Lower(Trimmed(a->Name)), a);
            else if (const auto* t = dynamic_cast<const TDNS_RecordTXT*>(r.get()))
                TXT.emplace(Lower(Trimmed(t->Name)), t);
        }
    }
};

std::unique_ptr<TDNSService> FromSRV(const TDNS_RecordSRV& Srv, const TRecordIndex& Index) {
    const std::string name = Trimmed(Srv.Name);
    const std::string host = Trimmed(Srv.Target);
    const size_t lastDot = name.rfind('.');
    if (lastDot == std::string::npos) return nullptr;
    const std::string domain = name.substr(lastDot + 1);
    // The instance is the host's name before its domain, and the service's own name must begin
    // with it: the type is what lies between. Anything else names no service of ours.
    const std::string suffix = "." + domain;
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return nullptr;
    const std::string instance = host.substr(0, host.size() - suffix.size());
    const std::string prefix = instance + ".";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return nullptr;
    const std::string type = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());

    auto s = std::make_unique<TDNSService>(instance, type, domain, host, Srv.Port, std::string());
    if (auto a = Index.A.find(Lower(host)); a != Index.A.end()) s->FIP = a->second->Addr;
    if (auto t = Index.TXT.find(Lower(name)); t != Index.TXT.end())
        for (const auto& str : t->second->Strings) {
            const size_t eq = str.find('=');
            if (eq == std::string::npos)
                s->FStrings.push_back({str, std::string()});
            else
                s->FStrings.push_back({str.substr(0, eq), str.substr(eq + 1)});
        }
    return s;
}

} // namespace

std::vector<std::unique_ptr<TDNSService>> BuildServices(const TDNS_Packet& APacket) {
    std::vector<std::unique_ptr<TDNSService>> result;
    if (APacket.FQDCount > 0) return result; // a query, or a legacy unicast answer carrying it
    const TRecordIndex index(APacket);
    for (const auto& r : APacket.Records) {
        const auto* srv = dynamic_cast<const TDNS_RecordSRV*>(r.get());
        // A goodbye is no sighting: the service leaves by the time-out like any silent one.
        if (!srv || srv->TTL == 0) continue;
        if (auto s = FromSRV(*srv, index)) result.push_back(std::move(s));
    }
    return result;
}

TDNSSDClientMulticast::TDNSSDClientMulticast(TDNSSDClient& AClient, bool UseMCastResponses)
    : FClient(AClient), FUseMCastResponses(UseMCastResponses) {
    for (const auto& a : platform::LocalIPv4Addresses())
        if (const auto v = foundation::ParseIPv4(a);
            v && *v >> 24 != 127 &&
            std::find(FLocalAddresses.begin(), FLocalAddresses.end(), a) == FLocalAddresses.end())
            FLocalAddresses.push_back(a);

    try {
        if (platform::NetworkAdapters)
            for (const auto& adapter : platform::NetworkAdapters())
                for (const auto& a : adapter.Addresses) {
                    const auto address = foundation::ParseIPv4(a.Address);
                    const auto mask = foundation::ParseIPv4(a.Netmask);
                    if (address && mask && *mask != 0) FSubnets.emplace_back(*address, *mask);
                }
    } catch (const std::exception&) {
        FSubnets.clear(); // unknown: no answer is judged by its subnet
    }

    // A socket that cannot open is left out; the others still work.
    const auto open = [this](auto Setup) -> std::unique_ptr<platform::IUdpSocket> {
        auto s = platform::NewUdpSocket();
        try {
            s->OnReceive = [this](const platform::TUdpDatagram& D) { Receive(D); };
            Setup(*s);
            return s;
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    for (const auto& a : FLocalAddresses) {
        // A socket bound to a unicast address never sees multicast: the receiver binds the group.
        if (auto r = open([&](platform::IUdpSocket& s) {
                s.SetReuseAddress(true);
                s.Bind(MDNSGroup, MDNSPort);
                s.JoinGroup(MDNSGroup, a);
            }))
            FReceivers.push_back(std::move(r));
        // Sent from port 5353, so that responders answer by multicast rather than as to a legacy
        // resolver; unicast answers to ADDRESS:5353 arrive here too.
        if (auto s = open([&](platform::IUdpSocket& s) {
                s.SetReuseAddress(true);
                s.Bind(a, MDNSPort);
                s.SetMulticastInterface(a);
                s.SetMulticastTTL(1);
                s.SetMulticastLoop(false);
            }))
            FSenders.push_back(std::move(s));
    }
    if (!FLocalAddresses.empty())
        FUnicast = open([](platform::IUdpSocket& s) {
            s.SetReuseAddress(true);
            s.SetBroadcast(true);
            s.Bind("0.0.0.0", MDNSPort);
        });
    FTimeOutTimer.OnTimer = [this] { Tick(); };
    FTimeOutTimer.SetEnabled(true);
}

TDNSSDClientMulticast::~TDNSSDClientMulticast() {
    FDestroying = true;
    FTimeOutTimer.SetEnabled(false);
    for (auto& s : FReceivers)
        s->Close();
    for (auto& s : FSenders)
        s->Close();
    if (FUnicast) FUnicast->Close();
}

void TDNSSDClientMulticast::FindService(const std::string& AService, const std::string& ADomain) {
    const uint16_t id = uint16_t(FRandom());
    const auto query =
        TDNS_Packet::BuildQuery(id, AService + "." + ADomain, dnsTypePTR,
                                FUseMCastResponses ? dnsClassIN : dnsClassIN | dnsClassUnicastResponse);
    for (auto& s : FSenders) {
        try {
            s->SendTo(MDNSGroup, MDNSPort, query.data(), query.size());
        } catch (const std::exception&) {
            // An address whose network is gone; the next tick tries again.
        }
    }
}

void TDNSSDClientMulticast::Receive(const platform::TUdpDatagram& ADatagram) {
    if (FDestroying || !FromTheLink(ADatagram.FromAddress)) return;
    std::vector<std::unique_ptr<TDNSService>> found;
    try {
        const TDNS_Packet packet = TDNS_Packet::Parse(ADatagram.Data);
        found = BuildServices(packet);
        if (packet.FQDCount == 0) RememberAddresses(packet);
    } catch (const EDNSPacket&) {
        return; // hostile or broken: the datagram ends here
    }
    for (auto& s : found) {
        if (s->FIP.empty()) s->FIP = KnownAddress(s->HostName());
        FClient.ServiceFound(std::move(s), ADatagram.FromAddress);
    }
}

bool TDNSSDClientMulticast::FromTheLink(const std::string& AAddress) const {
    const auto from = foundation::ParseIPv4(AAddress);
    if (!from || *from >> 24 == 127) return false;
    if (std::find(FLocalAddresses.begin(), FLocalAddresses.end(), AAddress) != FLocalAddresses.end())
        return false;
    if (FSubnets.empty() || (*from & 0xFFFF0000u) == 0xA9FE0000u) return true; // 169.254/16
    return std::any_of(FSubnets.begin(), FSubnets.end(),
                       [&](const auto& n) { return (*from & n.second) == (n.first & n.second); });
}

// Responders leave out an address record they sent shortly before (a new service's announcement
// carries no A record): addresses are kept for their TTL, as a multicast DNS cache does.
void TDNSSDClientMulticast::RememberAddresses(const TDNS_Packet& APacket) {
    const int64_t now = platform::Now();
    for (const auto& r : APacket.Records) {
        const auto* a = dynamic_cast<const TDNS_RecordA*>(r.get());
        if (!a) continue;
        const std::string host = Lower(Trimmed(a->Name));
        auto known = FAddresses.find(host);
        if (a->TTL == 0) {
            if (known != FAddresses.end()) {
                FAddressAge.erase(known->second.Age);
                FAddresses.erase(known);
            }
            continue;
        }
        const int64_t until = now + int64_t(a->TTL) * 1000;
        if (known != FAddresses.end()) {
            FAddressAge.splice(FAddressAge.end(), FAddressAge, known->second.Age);
            known->second.Address = a->Addr;
            known->second.Until = until;
            continue;
        }
        // Full (a flood of made-up hosts): the one heard of longest ago makes room, in constant
        // time; a real responder repeats its address before that matters.
        if (FAddresses.size() >= MaxAddresses) {
            FAddresses.erase(FAddressAge.front());
            FAddressAge.pop_front();
        }
        FAddressAge.push_back(host);
        FAddresses.emplace(host, TKnownAddress{a->Addr, until, std::prev(FAddressAge.end())});
    }
}

std::string TDNSSDClientMulticast::KnownAddress(const std::string& AHost) const {
    const auto it = FAddresses.find(Lower(Trimmed(AHost)));
    return it != FAddresses.end() && it->second.Until > platform::Now() ? it->second.Address : std::string();
}

void TDNSSDClientMulticast::Tick() {
    FTimeOutTimer.SetEnabled(false);
    IDNSSDRegistry* registry = FClient.Registry();
    if (registry) {
        // A listener may run the loop in place while it hears of a removal, and the registry may
        // change meanwhile: sweep a snapshot, last to first, and report only what is still known.
        const auto snapshot = registry->KnownServices();
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
            const auto known = registry->KnownServices();
            if (std::find(known.begin(), known.end(), *it) == known.end()) continue;
            if (platform::Now() - (*it)->LastReply() > TimeOutMs)
                platform::Guarded([&] { FClient.ServiceRemoved(*it); });
        }
        if (FDestroying) return;
        for (const auto& type : registry->SearchedTypes())
            platform::Guarded([&] { FindService(type, "local"); });
    }
    FTimeOutTimer.SetEnabled(true);
}

} // namespace devices
