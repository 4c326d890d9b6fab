/*
 * Keeps the registry of services that multicast DNS discovery finds, and the client front that
 * feeds it on the main thread. The querier calls TDNSSDClient::ServiceFound, which queues findings
 * of searched types, merges repeats by type, instance and domain, and caps new ones overall and
 * per sender; a 100 ms timer drains the queue into TDNSServices::ServiceChanged. The registry
 * decides whether a finding adds, changes or re-detects a listed service, and calls its listeners
 * over a copy of their list, so a listener may add or remove listeners while it is called.
 * FLeaving marks a service whose removal is being reported, so lookups, nested sweeps and repeated
 * removals pass it by. The registry is one global made by CreateClass; its static entry points
 * return empty or do nothing without it.
 */
#include "devices/DNSSD.Services.h"

#include <algorithm>
#include <cctype>

#include "devices/DNSSD.Multicast.h"
#include "platform/ErrorBoundary.h"

namespace devices {

namespace {

// Compares by bytes, ignoring ASCII letter case, so "_HTTP._tcp" equals "_http._TCP"; the size
// check comes first, so std::equal never reads past the end of B. The cast to unsigned char keeps
// std::tolower defined for bytes above 127.
bool SameText(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool Contains(const std::vector<std::string>& List, const std::string& Type) {
    return std::any_of(List.begin(), List.end(), [&](const auto& t) { return SameText(t, Type); });
}

// The one registry; null before CreateClass and after DestroyClass.
std::unique_ptr<TDNSServices> gServices;

} // namespace

// ---- TDNSService

TDNSService::TDNSService(std::string Instance, std::string ServiceType, std::string Domain,
                         std::string HostName, uint16_t Port, std::string IP, TStringsData Strings)
    : FInstance(std::move(Instance)), FServiceType(std::move(ServiceType)), FDomain(std::move(Domain)),
      FHostName(std::move(HostName)), FPort(Port), FIP(std::move(IP)), FStrings(std::move(Strings)) {}

// The first pair with that exact key wins, and the key's letter case counts.
std::string TDNSService::getStringValue(const std::string& Name) const {
    for (const auto& p : FStrings)
        if (p.Field == Name) return p.Value;
    return {};
}

// LastReply, the tag and the interface are left out, so a service announced again with the same
// fields compares equal and is reported as re-detected.
bool TDNSService::Equal(const TDNSService& Other) const {
    return FInstance == Other.FInstance && FServiceType == Other.FServiceType && FDomain == Other.FDomain &&
           FHostName == Other.FHostName && FPort == Other.FPort && FIP == Other.FIP &&
           FStrings == Other.FStrings;
}

void TDNSService::Assign(const TDNSService& Other) {
    FInstance = Other.FInstance;
    FServiceType = Other.FServiceType;
    FDomain = Other.FDomain;
    FHostName = Other.FHostName;
    FPort = Other.FPort;
    FIP = Other.FIP;
    FStrings = Other.FStrings;
}

// ---- TDNSSDClient

TDNSSDClient::TDNSSDClient(IDNSSDRegistry* ARegistry, bool UseMCastResponses) : FOnServiceChanged(ARegistry) {
    FMulticast = std::make_unique<TDNSSDClientMulticast>(*this, UseMCastResponses);
    FCheckTimer.OnTimer = [this] { CheckTimer(); };
    FCheckTimer.SetEnabled(true);
}

TDNSSDClient::~TDNSSDClient() {
    FCheckTimer.SetEnabled(false);
    FMulticast.reset(); // its sockets close before the queue goes
}

// Only the type check ignores letter case; the queue key compares type, instance and domain
// exactly.
void TDNSSDClient::ServiceFound(std::unique_ptr<TDNSService> AService, const std::string& AFrom) {
    if (!Contains(FSearching, AService->ServiceType())) return;
    std::string key = AService->ServiceType() + '\n' + AService->Instance() + '\n' + AService->Domain();
    // A repeat updates the object already queued, which keeps its place and its count, so repeated
    // answers take no further queue room.
    if (auto queued = FQueuedByKey.find(key); queued != FQueuedByKey.end()) {
        // An answer without the address record does not say that the address changed.
        if (AService->FIP.empty()) AService->FIP = queued->second->FIP;
        queued->second->Assign(*AService);
        return;
    }
    // Decided when the finding is queued: a refresh skips both caps and is never counted.
    const bool refresh = FOnServiceChanged && FOnServiceChanged->IsKnown(*AService);
    if (!refresh) {
        const auto sender = FQueuedBySender.find(AFrom);
        // With FQueuedNew at 1024, or this sender already at 64, a new service is dropped here.
        if (FQueuedNew >= MaxQueuedEvents ||
            (sender != FQueuedBySender.end() && sender->second >= MaxQueuedPerSender))
            return;
    }
    TDNSServicePtr service(std::move(AService));
    FQueuedByKey.emplace(key, service);
    if (!refresh) {
        ++FQueuedNew;
        ++FQueuedBySender[AFrom];
    }
    // Counted is true only for a new service, so CheckTimer gives back to the caps only what this
    // function took.
    FThreadedEvents.push_back({saAdded, std::move(service), std::move(key), AFrom, !refresh});
}

void TDNSSDClient::ServiceRemoved(TDNSServicePtr AService) {
    if (FOnServiceChanged) FOnServiceChanged->ServiceChanged(saRemoved, std::move(AService));
}

void TDNSSDClient::SetSearching(std::vector<std::string> Types) {
    FSearching = std::move(Types);
}

void TDNSSDClient::FindService(const std::string& AServiceType, const std::string& ADomain) {
    FMulticast->FindService(AServiceType, ADomain);
}

// The timer stays off while the queue drains, so this drain is not entered again by its own timer.
void TDNSSDClient::CheckTimer() {
    FCheckTimer.SetEnabled(false);
    // One event at a time off the queue: a listener that runs the loop in place may come back
    // here through another timer, and finds the queue as it is then.
    while (!FThreadedEvents.empty()) {
        TDNSEvent e = std::move(FThreadedEvents.front());
        FThreadedEvents.pop_front();
        // The key goes before the listener runs, so a finding that arrives during the call is
        // queued afresh instead of updating an event already handed on.
        FQueuedByKey.erase(e.Key);
        if (e.Counted) {
            // A sender's entry is erased when its count reaches zero, so the map holds only
            // senders that still have services waiting.
            if (auto s = FQueuedBySender.find(e.Sender); s != FQueuedBySender.end() && --s->second == 0)
                FQueuedBySender.erase(s);
            --FQueuedNew;
        }
        if (FOnServiceChanged)
            platform::Guarded([&] { FOnServiceChanged->ServiceChanged(e.AEvent, e.AService); });
    }
    FCheckTimer.SetEnabled(true);
}

// ---- TDNSServices

TDNSServices::TDNSServices(int AParams) {
    // Bit value 2 of AParams selects multicast responses.
    FServicesBrowser = std::make_unique<TDNSSDClient>(this, (AParams & 2) != 0);
}

TDNSServices::~TDNSServices() {
    FServicesBrowser.reset();
}

void TDNSServices::CreateClass(int AParams) {
    if (!gServices) gServices = std::make_unique<TDNSServices>(AParams);
}

void TDNSServices::DestroyClass() {
    // The registry is moved out before it is destroyed, so any static call made during teardown
    // already finds no registry.
    auto doomed = std::move(gServices);
}

TDNSServices* TDNSServices::Instance() {
    return gServices.get();
}

void TDNSServices::FindService(const std::string& AServiceType, const std::string& ADomain) {
    if (!gServices) return;
    // Asked first: a name that cannot be written raises here and is never searched.
    gServices->FServicesBrowser->FindService(AServiceType, ADomain);
    // The case-insensitive check keeps one entry per type however the callers spell it; the client
    // gets a copy of the whole list.
    if (!Contains(gServices->FSearchingServices, AServiceType)) {
        gServices->FSearchingServices.push_back(AServiceType);
        gServices->FServicesBrowser->SetSearching(gServices->FSearchingServices);
    }
}

void TDNSServices::StopSearch(const std::string& AServiceType, const std::string&) {
    if (!gServices) return;
    // Every spelling of the type goes, and the domain is not looked at; services already listed
    // stay.
    std::erase_if(gServices->FSearchingServices, [&](const auto& t) { return SameText(t, AServiceType); });
    gServices->FServicesBrowser->SetSearching(gServices->FSearchingServices);
}

void TDNSServices::AddNotifyServiceChange(const void* AOwner, TOnServiceChanged ANotify) {
    if (!gServices) return;
    auto& list = gServices->FNotifyEvents;
    // A second registration by the same owner is ignored and keeps the first function.
    if (std::any_of(list.begin(), list.end(), [&](const auto& n) { return n.Owner == AOwner; })) return;
    list.push_back({AOwner, std::move(ANotify)});
}

void TDNSServices::RemoveNotifyServiceChange(const void* AOwner) {
    if (!gServices) return;
    std::erase_if(gServices->FNotifyEvents, [&](const auto& n) { return n.Owner == AOwner; });
}

// Types compare exactly here, unlike in the search list, and services being removed are included;
// getServices builds this list on each call.
std::vector<TDNSService*> TDNSServices::OfType(const std::string& AServiceType) const {
    std::vector<TDNSService*> result;
    for (const auto& s : FServicesList)
        if (AServiceType.empty() || s->ServiceType() == AServiceType) result.push_back(s.get());
    return result;
}

int TDNSServices::getServicesCount(const std::string& AServiceType) {
    return gServices ? int(gServices->OfType(AServiceType).size()) : 0;
}

TDNSService* TDNSServices::getServices(int Index, const std::string& AServiceType) {
    if (!gServices || Index < 0) return nullptr;
    const auto list = gServices->OfType(AServiceType);
    return size_t(Index) < list.size() ? list[size_t(Index)] : nullptr;
}

// AHost is matched against the instance name.
TDNSService* TDNSServices::getService(const std::string& AHost, const std::string& ADomain,
                                      const std::string& AServiceType) {
    if (!gServices) return nullptr;
    for (const auto& s : gServices->FServicesList)
        if (s->Instance() == AHost && s->Domain() == ADomain && s->ServiceType() == AServiceType)
            return s.get();
    return nullptr;
}

int TDNSServices::getSearchingServicesCount() {
    return gServices ? int(gServices->FSearchingServices.size()) : 0;
}

std::string TDNSServices::getSearchingServices(int Index) {
    if (!gServices || Index < 0 || size_t(Index) >= gServices->FSearchingServices.size()) return {};
    return gServices->FSearchingServices[size_t(Index)];
}

std::vector<TDNSServicePtr> TDNSServices::KnownServices() const {
    std::vector<TDNSServicePtr> result;
    for (const auto& s : FServicesList)
        if (!s->FLeaving) result.push_back(s);
    return result;
}

TDNSServicePtr TDNSServices::FindKnown(const std::string& Type, const std::string& Instance,
                                       const std::string& Domain) const {
    for (const auto& s : FServicesList)
        if (!s->FLeaving && s->ServiceType() == Type && s->Instance() == Instance && s->Domain() == Domain)
            return s;
    return nullptr;
}

bool TDNSServices::IsKnown(const TDNSService& AService) const {
    return FindKnown(AService.ServiceType(), AService.Instance(), AService.Domain()) != nullptr;
}

bool TDNSServices::Listening(const void* AOwner) const {
    return std::any_of(FNotifyEvents.begin(), FNotifyEvents.end(),
                       [&](const auto& n) { return n.Owner == AOwner; });
}

// Every listener hears of the removal even when one raises; the first error goes on to the caller
// once the service is out of the list. A listener taken off meanwhile is passed by.
void TDNSServices::Remove(const TDNSServicePtr& AService, const std::vector<TNotify>& Listeners) {
    // Set before the listeners run, so a ServiceChanged they cause for this service returns early
    // or stops its own loop.
    AService->FLeaving = true;
    std::exception_ptr first;
    for (const auto& n : Listeners) {
        if (!Listening(n.Owner)) continue;
        try {
            n.Fn(saRemoved, *AService);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    // The service leaves the list only after every listener has seen it; the caller's pointer
    // keeps it alive until the end.
    std::erase(FServicesList, AService);
    if (first) std::rethrow_exception(first);
}

void TDNSServices::ServiceChanged(TServiceAction AAction, TDNSServicePtr AService) {
    if (!AService) return;
    if (AAction == saRemoved && AService->FLeaving) return; // already being reported
    // Example: an answer for a listed instance with the same fields and no address takes the
    // listed address, compares equal and becomes saRedetected, and the listed object is the one
    // the listeners get.
    if (AAction == saAdded) {
        if (auto known = FindKnown(AService->ServiceType(), AService->Instance(), AService->Domain())) {
            // An answer without the address record does not say that the address changed.
            if (AService->FIP.empty()) AService->FIP = known->FIP;
            AAction = known->Equal(*AService) ? saRedetected : saChanged;
            if (AAction == saChanged) known->Assign(*AService);
            AService = known;
        } else if (AService->FIP.empty()) {
            return; // not reachable yet: a later answer with its address adds it
        } else if (FServicesList.size() >= MaxServices) {
            return; // full: the listed services keep their places
        } else {
            FServicesList.push_back(AService);
        }
    }
    // Stamped for every action, removals included, before any listener runs.
    AService->FLastReply = platform::Now();
    // Over a copy, passing by any listener taken off meanwhile: a listener may register or remove
    // listeners while it is called.
    const auto listeners = FNotifyEvents;
    if (AAction == saRemoved) {
        Remove(AService, listeners);
        return;
    }
    for (const auto& n : listeners) {
        // A listener may have started this service's removal, and from then on only that removal
        // is reported.
        if (AService->FLeaving) return; // removed meanwhile by a nested sweep
        if (!Listening(n.Owner)) continue;
        try {
            n.Fn(AAction, *AService);
        } catch (...) {
            // A listener that cannot take the service makes it disappear again.
            if (!AService->FLeaving) Remove(AService, listeners);
            return;
        }
    }
}

} // namespace devices
