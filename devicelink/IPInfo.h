// The machine's own network adapters and IPv4 address tests: whether an address lies in one of
// the adapters' subnets and can be reached directly, is link-local, or lies in a given subnet.
// All addresses are dotted text; text that is not a dotted IPv4 address passes no test.
#pragma once

#include "foundation/EntryPoint.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devicelink {

class TInfoIPAddress {
public:
    TInfoIPAddress(std::string Address, std::string Netmask);
    const std::string& Address() const { return FAddress; }
    const std::string& Netmask() const { return FNetmask; }
    uint32_t AddressAsLongWord() const; // 0 when the text is not an address
    uint32_t NetmaskAsLongWord() const;

private:
    std::string FAddress;
    std::string FNetmask;
};

class TAdapter {
public:
    explicit TAdapter(std::vector<TInfoIPAddress> Addresses, std::string Name = {});
    const std::string& Name() const { return FName; }
    const TInfoIPAddress& GetIPAddress(int Index) const { return FAddresses.at(size_t(Index)); }
    int MaxIPAddresses() const { return int(FAddresses.size()); }
    // Judged by the main address only; an adapter with a link-local main address accepts every
    // address, one without an address or with mask 0 none.
    bool BelongsHere(const std::string& AIPAddress) const;

private:
    std::string FName;
    std::vector<TInfoIPAddress> FAddresses;
};

class TIPInfo {
public:
    TIPInfo(); // from platform::NetworkAdapters
    explicit TIPInfo(std::vector<std::unique_ptr<TAdapter>> Adapters);

    const TAdapter& GetAdapter(int Index) const { return *FAdapters.at(size_t(Index)); }
    int MaxAdapters() const { return int(FAdapters.size()); }
    const TAdapter* AdapterBelongingIP(const std::string& AIP) const;
    bool CanReachIP(const std::string& AIP) const;

    static bool IsLinkLocalIP(const std::string& AIP);
    // The subnet is compared as given: a subnet with host bits set never matches.
    static bool IPBelongsToSubnet(const std::string& AIP, const std::string& ASubnet,
                                  const std::string& ASubNetMask);

private:
    std::vector<std::unique_ptr<TAdapter>> FAdapters;
};

// The process-wide list, built from the system on the first call and kept unchanged; a refused
// adapter list raises to the caller (and the next call tries again).
extern foundation::TEntryPoint<TIPInfo&()> IPInfo;

void InstallIPInfo();
// Frees the list, so that the next call builds it again (tests).
void FinalizeIPInfo();

} // namespace devicelink
