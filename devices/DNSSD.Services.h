// The services seen by multicast DNS service discovery: one object per announced instance, the
// process-wide registry that reports additions, changes, re-detections and removals to its
// listeners, and the client front that hands the querier's findings to the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/Intf.QV.h"
#include "platform/Loop.h"

namespace devices {

enum TServiceAction { saAdded = 0, saRemoved = 1, saChanged = 2, saRedetected = 3 };

class TDNSService {
public:
    TDNSService() = default;
    TDNSService(std::string Instance, std::string ServiceType, std::string Domain, std::string HostName,
                uint16_t Port, std::string IP, TStringsData Strings = {});

    const std::string& Instance() const { return FInstance; }
    const std::string& ServiceType() const { return FServiceType; }
    const std::string& Domain() const { return FDomain; }
    const std::string& HostName() const { return FHostName; }
    uint16_t Port() const { return FPort; }
    const std::string& IP() const { return FIP; }
    // Monotonic milliseconds (platform::Now), so that a change of the wall clock neither drops
    // live services nor keeps dead ones.
    int64_t LastReply() const { return FLastReply; }
    int32_t Intf() const { return FIntf; }
    void* ObjectTag() const { return FObjectTag; }
    int StringsCount() const { return int(FStrings.size()); }
    const TStringsData& StringsList() const { return FStrings; }
    const TStringPair& getStrings(int Index) const { return FStrings.at(size_t(Index)); }
    // The value of the first pair whose key is Name (exactly), or empty.
    std::string getStringValue(const std::string& Name) const;

    // Instance, type, domain, host, port, address and every string pair in order.
    bool Equal(const TDNSService& Other) const;
    // Takes every reported field of Other (not LastReply, the tag or the interface).
    void Assign(const TDNSService& Other);

    std::string FInstance;
    std::string FServiceType;
    std::string FDomain;
    std::string FHostName;
    uint16_t FPort = 0;
    std::string FIP;
    TStringsData FStrings;
    int64_t FLastReply = 0;
    void* FObjectTag = nullptr;
    int32_t FIntf = 0;

private:
    friend class TDNSServices;
    bool FLeaving = false; // its removal is being reported: lookups and sweeps pass it by
};

using TDNSServicePtr = std::shared_ptr<TDNSService>;
// A listener; the service it is given lives only for the call when the action is saRemoved.
using TOnServiceChanged = std::function<void(TServiceAction AAction, TDNSService& AService)>;

class TDNSSDClientMulticast;

// What the client front needs of the registry: its handler, and for the querier's sweep the
// services known and the types searched.
class IDNSSDRegistry {
public:
    virtual ~IDNSSDRegistry() = default;
    virtual void ServiceChanged(TServiceAction AAction, TDNSServicePtr AService) = 0;
    virtual std::vector<TDNSServicePtr> KnownServices() const = 0;
    virtual std::vector<std::string> SearchedTypes() const = 0;
    // Whether a finding would refresh a service already listed.
    virtual bool IsKnown(const TDNSService& AService) const = 0;
};

// The front, on the main thread: the querier's findings (only types being searched) wait in a
// queue that a 100 ms timer hands to the registry in order. Anyone on the link can flood it, so
// a finding replaces the one queued for the same (type, instance), and a new service waits only
// while fewer than MaxQueuedEvents new ones (MaxQueuedPerSender from its sender) are queued;
// beyond that it is dropped and a later answer brings it. A refresh of a listed service is never
// dropped: a flood cannot make a real controller time out.
class TDNSSDClient {
public:
    static constexpr size_t MaxQueuedEvents = 1024;
    static constexpr size_t MaxQueuedPerSender = 64;

    TDNSSDClient(IDNSSDRegistry* ARegistry, bool UseMCastResponses);
    ~TDNSSDClient();
    TDNSSDClient(const TDNSSDClient&) = delete;
    TDNSSDClient& operator=(const TDNSSDClient&) = delete;

    // A service found in a datagram from AFrom.
    void ServiceFound(std::unique_ptr<TDNSService> AService, const std::string& AFrom = {});
    // A removal goes to the registry at once.
    void ServiceRemoved(TDNSServicePtr AService);
    // The types whose findings are queued (lookups ignore letter case).
    void SetSearching(std::vector<std::string> Types);
    void FindService(const std::string& AServiceType, const std::string& ADomain);

    TDNSSDClientMulticast& Multicast() { return *FMulticast; }
    IDNSSDRegistry* Registry() const { return FOnServiceChanged; }
    size_t QueuedEvents() const { return FThreadedEvents.size(); }

private:
    struct TDNSEvent {
        TServiceAction AEvent;
        TDNSServicePtr AService;
        std::string Key; // type, instance and domain, as the registry tells services apart
        std::string Sender;
        bool Counted; // a new service, which the caps count; a refresh is not
    };
    void CheckTimer();

    IDNSSDRegistry* FOnServiceChanged;
    std::deque<TDNSEvent> FThreadedEvents;
    std::unordered_map<std::string, TDNSServicePtr> FQueuedByKey;
    std::unordered_map<std::string, size_t> FQueuedBySender; // new services waiting, per sender
    size_t FQueuedNew = 0;
    std::vector<std::string> FSearching;
    platform::TTimer FCheckTimer{100};
    std::unique_ptr<TDNSSDClientMulticast> FMulticast;
};

// The process-wide registry. Every operation is on the main thread. It lists at most MaxServices
// services: while it is full a new instance is dropped (the ones listed keep refreshing), and it
// comes with a later answer once a place is free.
class TDNSServices : public IDNSSDRegistry {
public:
    static constexpr size_t MaxServices = 256;

    // Bit 1 of AParams asks for multicast responses (the programs pass 2). Creating it twice
    // keeps the first.
    static void CreateClass(int AParams);
    // Ends discovery and frees every service (the end of the program, tests).
    static void DestroyClass();
    static TDNSServices* Instance();

    static void FindService(const std::string& AServiceType, const std::string& ADomain);
    static void StopSearch(const std::string& AServiceType, const std::string& ADomain);
    // One registration per owner; the listeners are called in registration order.
    static void AddNotifyServiceChange(const void* AOwner, TOnServiceChanged ANotify);
    static void RemoveNotifyServiceChange(const void* AOwner);

    // An empty type counts every type.
    static int getServicesCount(const std::string& AServiceType);
    static TDNSService* getServices(int Index, const std::string& AServiceType);
    static TDNSService* getService(const std::string& AHost, const std::string& ADomain,
                                   const std::string& AServiceType);
    static int getSearchingServicesCount();
    static std::string getSearchingServices(int Index);

    explicit TDNSServices(int AParams);
    ~TDNSServices() override;

    void ServiceChanged(TServiceAction AAction, TDNSServicePtr AService) override;
    std::vector<TDNSServicePtr> KnownServices() const override;
    std::vector<std::string> SearchedTypes() const override { return FSearchingServices; }
    bool IsKnown(const TDNSService& AService) const override;

    TDNSSDClient& ServicesBrowser() { return *FServicesBrowser; }

private:
    struct TNotify {
        const void* Owner;
        TOnServiceChanged Fn;
    };
    TDNSServicePtr FindKnown(const std::string& Type, const std::string& Instance,
                             const std::string& Domain) const;
    void Remove(const TDNSServicePtr& AService, const std::vector<TNotify>& Listeners);
    bool Listening(const void* AOwner) const;
    std::vector<TDNSService*> OfType(const std::string& AServiceType) const;

    std::vector<TNotify> FNotifyEvents;
    std::vector<TDNSServicePtr> FServicesList;
    std::vector<std::string> FSearchingServices;
    std::unique_ptr<TDNSSDClient> FServicesBrowser; // last: it goes first
};

} // namespace devices
