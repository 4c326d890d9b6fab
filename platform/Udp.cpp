#include "platform/Udp.h"

#include <arpa/inet.h>

namespace platform {

std::unique_ptr<IUdpSocket> (*NewUdpSocket)() = nullptr;
std::vector<std::string> (*LocalIPv4Addresses)() = nullptr;
std::string (*ResolveIPv4)(const std::string& Host) = nullptr;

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
