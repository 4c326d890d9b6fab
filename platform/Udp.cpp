/*
 * Defines the UDP entry points, each under its own name; none gets a body here, so an installer
 * sets them.
 */
#include "platform/Udp.h"

namespace platform {

foundation::TEntryPoint<std::unique_ptr<IUdpSocket>()> NewUdpSocket{"NewUdpSocket"};
foundation::TEntryPoint<std::vector<std::string>()> LocalIPv4Addresses{"LocalIPv4Addresses"};
foundation::TEntryPoint<std::string(const std::string& Host)> ResolveIPv4{"ResolveIPv4"};

} // namespace platform
