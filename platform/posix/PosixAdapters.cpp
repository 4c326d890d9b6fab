/*
 * Lists the machine's network adapters from getifaddrs and installs that listing as
 * NetworkAdapters. Each up, non-loopback entry is folded into the adapter named by the part of its
 * name before any colon. That adapter collects each IPv4 address with its netmask in the order
 * getifaddrs gives them, and the adapters are then ordered by interface index.
 */
#include "platform/posix/PosixAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "foundation/Exceptions.h"

namespace platform::posix {

namespace {

std::string AddressText(const sockaddr* Sa) {
    // A null address or one of another family leaves the preset text, so a missing netmask reads
    // as 0.0.0.0.
    char buf[INET_ADDRSTRLEN] = "0.0.0.0";
    if (Sa && Sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Sa)->sin_addr, buf, sizeof buf);
    return buf;
}

std::vector<TNetworkAdapter> PosixNetworkAdapters() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) < 0) throw foundation::EOSError("getifaddrs", errno);
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);

    std::vector<TNetworkAdapter> result;
    for (const ifaddrs* i = raw; i; i = i->ifa_next) {
        if (!i->ifa_name || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        // An address added with a label ("eth0:1") belongs to the interface before the colon.
        std::string name = i->ifa_name;
        name = name.substr(0, name.find(':'));
        auto at = std::find_if(result.begin(), result.end(), [&](const auto& a) { return a.Name == name; });
        if (at == result.end()) {
            result.push_back({name, ::if_nametoindex(name.c_str()), {}});
            at = result.end() - 1;
        }
        // The kernel lists an interface's IPv4 addresses with the primary one first.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            at->Addresses.push_back({AddressText(i->ifa_addr), AddressText(i->ifa_netmask)});
    }
    // The sort is stable, so adapters with equal indexes (0 when if_nametoindex fails) keep the
    // order they were first seen in.
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.Index < b.Index; });
    return result;
}

} // namespace

void InstallPosixAdapters() {
    NetworkAdapters = PosixNetworkAdapters;
}

} // namespace platform::posix
