// The console's --osc option: a controller at an address that discovery may not reach, added at
// start-up as "Add Device by Address…" adds one and made the active output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/Intf.QV.h"

namespace ui {
class TFormSearchDevs;
}

namespace console {

inline constexpr const char* DefaultOSCType = "PX-40";

struct TOSCSpec {
    std::string Address;
    uint16_t Port = 0;
    std::string Type = DefaultOSCType; // a registered type's name or its code
};

// "ADDRESS:PORT" or "ADDRESS:PORT:TYPE" with a dotted IPv4 address and a port from 1 to 65535;
// none when the text is not one. TYPE is checked when the controller is made.
std::optional<TOSCSpec> ParseOSCSpec(const std::string& Text);

// The PX-series types registered, in code order: code and display name.
std::vector<std::pair<devices::TQVDeviceType, std::string>> LightDeviceTypes();

// The light-device type named by AText: a registered type's display name ("PX-40 Plus", letter
// case ignored) or its code in decimal.
std::optional<devices::TQVDeviceType> LightDeviceType(const std::string& AText);

// Adds the controller to the device server and asks the devices window to activate its output once
// it can (a loop turn later). When it cannot be added there is no device and AError tells why.
foundation::IPtr<devices::IDevice>
OpenOSCController(const TOSCSpec& Spec, ui::TFormSearchDevs& ADevicesWindow, std::string& AError);

} // namespace console
