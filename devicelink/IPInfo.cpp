/*
 * Keeps each network adapter's address and netmask as dotted text and turns them into 32-bit
 * values only when a test runs. An address that does not parse becomes 0, and a test given
 * unparsable text fails. The default constructor copies the platform's adapter list into owned
 * TAdapter objects. The process-wide instance is built on the first call through the IPInfo entry
 * point, once InstallIPInfo has pointed that entry point at ProcessIPInfo.
 */
#include "devicelink/IPInfo.h"

#include "foundation/IPv4.h"
#include "platform/Adapters.h"

namespace devicelink {

using foundation::ParseIPv4;

namespace {

constexpr uint32_t LinkLocalNet = 0xA9FE0000; // 169.254.0.0/16

bool IsLinkLocal(uint32_t Address) {
    return (Address & 0xFFFF0000) == LinkLocalNet;
}

} // namespace

TInfoIPAddress::TInfoIPAddress(std::string Address, std::string Netmask)
    : FAddress(std::move(Address)), FNetmask(std::move(Netmask)) {}

uint32_t TInfoIPAddress::AddressAsLongWord() const {
    return ParseIPv4(FAddress).value_or(0);
}

uint32_t TInfoIPAddress::NetmaskAsLongWord() const {
    return ParseIPv4(FNetmask).value_or(0);
}

TAdapter::TAdapter(std::vector<TInfoIPAddress> Addresses, std::string Name)
    : FName(std::move(Name)), FAddresses(std::move(Addresses)) {}

bool TAdapter::BelongsHere(const std::string& AIPAddress) const {
    if (FAddresses.empty()) return false;
    const auto ip = ParseIPv4(AIPAddress);
    const uint32_t mask = FAddresses.front().NetmaskAsLongWord();
    if (!ip || mask == 0) return false;
    const uint32_t own = FAddresses.front().AddressAsLongWord();
    return (mask & *ip) == (mask & own) || IsLinkLocal(own);
}

TIPInfo::TIPInfo() {
    for (const auto& a : platform::NetworkAdapters()) {
        std::vector<TInfoIPAddress> addresses;
        for (const auto& ip : a.Addresses)
            addresses.emplace_back(ip.Address, ip.Netmask);
        FAdapters.push_back(std::make_unique<TAdapter>(std::move(addresses), a.Name));
    }
}

TIPInfo::TIPInfo(std::vector<std::unique_ptr<TAdapter>> Adapters) : FAdapters(std::move(Adapters)) {}

const TAdapter* TIPInfo::AdapterBelongingIP(const std::string& AIP) const {
    for (const auto& a : FAdapters)
        if (a->BelongsHere(AIP)) return a.get();
    return nullptr;
}

bool TIPInfo::CanReachIP(const std::string& AIP) const {
    return AdapterBelongingIP(AIP) || IsLinkLocalIP(AIP);
}

bool TIPInfo::IsLinkLocalIP(const std::string& AIP) {
    const auto ip = ParseIPv4(AIP);
    return ip && IsLinkLocal(*ip);
}

bool TIPInfo::IPBelongsToSubnet(const std::string& AIP, const std::string& ASubnet,
                                const std::string& ASubNetMask) {
    const auto ip = ParseIPv4(AIP), subnet = ParseIPv4(ASubnet), mask = ParseIPv4(ASubNetMask);
    return ip && subnet && mask && *subnet == (*ip & *mask);
}

namespace {

std::unique_ptr<TIPInfo> gIPInfo;

TIPInfo& ProcessIPInfo() {
    // If construction throws, gIPInfo stays empty and the next call builds it again.
    if (!gIPInfo) gIPInfo = std::make_unique<TIPInfo>();
    return *gIPInfo;
}

} // namespace

foundation::TEntryPoint<TIPInfo&()> IPInfo{"IPInfo"};

void InstallIPInfo() {
    IPInfo = ProcessIPInfo;
}

void FinalizeIPInfo() {
    gIPInfo.reset();
}

} // namespace devicelink
