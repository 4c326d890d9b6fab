// The console's --osc option: a show-memory controller (or pxsim) driven over OSC on UDP, created
// at start-up and made the active output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dmx/Intf.DMX.h"

namespace console {

// The controllers answer on this port unless told otherwise.
inline constexpr uint16_t DefaultOSCLocalPort = 8000;

struct TOSCSpec {
    std::string Address;
    uint16_t Port = 0;
    uint16_t LocalPort = DefaultOSCLocalPort;
};

// "ADDRESS:PORT" or "ADDRESS:PORT:LOCALPORT" with a dotted IPv4 address and ports 1 to 65535;
// none when the text is not one.
std::optional<TOSCSpec> ParseOSCSpec(const std::string& Text);

// Creates the output "PX-40 ADDRESS" (registered with the output registry) and activates it, which
// registers this computer as the controller's listener. The caller keeps the result for as long as
// the output is to exist. When the local port cannot be opened there is no output (an empty
// result) and AError tells why, once: a taken local port is named with the option that picks
// another. Nothing else reports it.
dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> OpenOSCOutput(const TOSCSpec& Spec, std::string& AError);

} // namespace console
