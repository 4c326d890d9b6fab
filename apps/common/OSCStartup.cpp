/*
 * Turns the --osc text into a spec and opens the controller it names. ParseOSCSpec checks the
 * address, the port and the optional type text. LightDeviceType resolves the type against the
 * registered types of the light-devices group. OpenOSCController adds the device by address and
 * asks the devices window to activate it by its serial number.
 */
#include "apps/common/OSCStartup.h"

#include <vector>

#include "devices/QV.ManualDevices.h"
#include "foundation/IPv4.h"
#include "foundation/Text.h"
#include "foundation/XML.Impl.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "ui/SearchDevs.h"

namespace console {

using foundation::SplitText;
using foundation::WholeNumber;

std::optional<TOSCSpec> ParseOSCSpec(const std::string& Text) {
    const auto parts = SplitText(Text, ':');
    if ((parts.size() != 2 && parts.size() != 3) || !foundation::ParseIPv4(parts[0])) return std::nullopt;
    TOSCSpec spec{parts[0]};
    if (!WholeNumber(parts[1], spec.Port) || spec.Port == 0) return std::nullopt;
    if (parts.size() == 3) {
        if (parts[2].empty()) return std::nullopt;
        spec.Type = parts[2];
    }
    return spec;
}

std::vector<std::pair<devices::TQVDeviceType, std::string>> LightDeviceTypes() {
    std::vector<devices::TQVDeviceType> types;
    std::vector<devices::TDevInfo> infos;
    if (devices::GetDeviceTypes) devices::GetDeviceTypes(types, infos);
    std::vector<std::pair<devices::TQVDeviceType, std::string>> result;
    // Pairs types and infos by index, up to the shorter of the two lists, and keeps only entries
    // of the light-devices group.
    for (size_t i = 0; i < types.size() && i < infos.size(); ++i)
        if (infos[i].DevGroup == lightdevices::LightDevicesGroup)
            result.emplace_back(types[i], infos[i].Name);
    return result;
}

std::optional<devices::TQVDeviceType> LightDeviceType(const std::string& AText) {
    int code = -1;
    // Text read as a decimal number is matched by code only, so "40" is never compared with a
    // display name; any other text is matched with SameText.
    const bool numeric = WholeNumber(AText, code);
    for (const auto& [type, name] : LightDeviceTypes())
        if (numeric ? code == type : foundation::SameText(AText, name)) return type;
    return std::nullopt;
}

foundation::IPtr<devices::IDevice>
OpenOSCController(const TOSCSpec& Spec, ui::TFormSearchDevs& ADevicesWindow, std::string& AError) {
    AError.clear();
    const auto type = LightDeviceType(Spec.Type);
    if (!type) {
        AError = "No controller type is called \"" + Spec.Type + "\".";
        return {};
    }
    foundation::IPtr<devices::IDevice> device;
    try {
        device = devices::AddDeviceByAddress(*type, Spec.Address, Spec.Port);
    } catch (const std::exception& e) {
        AError = e.what();
        return {};
    }
    // Its output's hardware ID is the device's, "ADDRESS:PORT".
    ADevicesWindow.ActivateWhenListed(device->GetSerialNumber());
    return device;
}

} // namespace console
