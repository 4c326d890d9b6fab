#include "platform/Udp.h"

#include "foundation/IPv4.h"

namespace platform {

std::unique_ptr<IUdpSocket> (*NewUdpSocket)() = nullptr;
std::vector<std::string> (*LocalIPv4Addresses)() = nullptr;
std::string (*ResolveIPv4)(const std::string& Host) = nullptr;

std::string FirstLocalIPv4Address() {
    for (const std::string& a : LocalIPv4Addresses()) {
        const auto v = foundation::ParseIPv4(a);
        if (v && (*v >> 24) != 127) return a;
    }
    return {};
}

bool IsMulticastIPv4(const std::string& Address) {
    const auto v = foundation::ParseIPv4(Address);
    return v && (*v >> 28) == 0xE;
}

} // namespace platform
