// The one reading of an IPv4 address text, shared by the command line, the sockets and every device
// address, so that nothing accepts an address that a later step refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// Four dot-separated decimal numbers 0 to 255, each of one to three digits and without a leading
// zero ("010" would be octal to some readers and is refused), nothing else around them. The
// address in host order, or none.
std::optional<uint32_t> ParseIPv4(std::string_view AText);

// Dotted text of an address in host order.
std::string IPv4Text(uint32_t AAddress);

// The first local address that is up and not loopback (127.0.0.0/8), from the platform's list;
// empty when there is none.
std::string FirstLocalIPv4Address();
// 224.0.0.0/4; false for text that is not a dotted IPv4 address.
bool IsMulticastIPv4(const std::string& Address);

} // namespace foundation
