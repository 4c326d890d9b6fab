#include "platform/Udp.h"

#include <arpa/inet.h>

namespace platform {

foundation::TEntryPoint<std::unique_ptr<IUdpSocket>()> NewUdpSocket{"NewUdpSocket"};
foundation::TEntryPoint<std::vector<std::string>()> LocalIPv4Addresses{"LocalIPv4Addresses"};
foundation::TEntryPoint<std::string(const std::string& Host)> ResolveIPv4{"ResolveIPv4"};

namespace {
bool ParseIPv4(const std::string& Address, uint32_t& HostOrder) {
    in_addr a{};
    if (inet_pton(AF_INET, Address.c_str(), &a) != 1) return false;
    HostOrder = ntohl(a.s_addr);
    return true;
}
} // namespace

std::string FirstLocalIPv4Address() {
    for (const std::string& a : LocalIPv4Addresses()) {
        uint32_t v = 0;
        if (ParseIPv4(a, v) && (v >> 24) != 127) return a;
    }
    return {};
}

bool IsMulticastIPv4(const std::string& Address) {
    uint32_t v = 0;
    return ParseIPv4(Address, v) && (v >> 28) == 0xE;
}

} // namespace platform
