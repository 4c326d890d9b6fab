/*
 * Parses the --osc text and turns a controller type, given by name or by number, into a device
 * created at the given address. ParseOSCSpec checks only the text's shape. OpenOSCController
 * resolves the type with LightDeviceType, adds the device, and has the devices window activate
 * that device's output once it is listed.
 */
#include "apps/console/OSCStartup.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "apps/console/CommandLineText.h"
#include "devices/QV.ManualDevices.h"
#include "foundation/IPv4.h"
#include "ui/SearchDevs.h"

namespace console {

namespace {

constexpr const char* LightDevicesGroup = "Light Devices;PX Serie";

bool SameText(const std::string& A, const std::string& B) {
    // Compares byte by byte, ignoring case; texts of different length never match.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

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

std::optional<devices::TQVDeviceType> LightDeviceType(const std::string& AText) {
    std::vector<devices::TQVDeviceType> types;
    std::vector<devices::TDevInfo> infos;
    // Without a GetDeviceTypes function both lists stay empty, so no type is found.
    if (devices::GetDeviceTypes) devices::GetDeviceTypes(types, infos);
    int code = -1;
    // A whole number is matched against the type's code, any other text against the device's name,
    // and only within LightDevicesGroup.
    const bool numeric = WholeNumber(AText, code);
    for (size_t i = 0; i < types.size() && i < infos.size(); ++i)
        if (infos[i].DevGroup == LightDevicesGroup &&
            (numeric ? code == types[i] : SameText(AText, infos[i].Name)))
            return types[i];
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
