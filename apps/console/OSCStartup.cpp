#include "apps/console/OSCStartup.h"

#include <charconv>
#include <vector>

#include "dmx/DMX.Delegate.OSC.h"
#include "foundation/IPv4.h"

namespace console {

namespace {

std::vector<std::string> Split(const std::string& Text, char Sep) {
    std::vector<std::string> parts(1);
    for (char c : Text)
        if (c == Sep)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

bool PortNumber(const std::string& Text, uint16_t& Port) {
    const char* end = Text.data() + Text.size();
    auto [p, ec] = std::from_chars(Text.data(), end, Port);
    return !Text.empty() && ec == std::errc() && p == end && Port != 0;
}

} // namespace

std::optional<TOSCSpec> ParseOSCSpec(const std::string& Text) {
    const auto parts = Split(Text, ':');
    if ((parts.size() != 2 && parts.size() != 3) || !foundation::ParseIPv4(parts[0])) return std::nullopt;
    TOSCSpec spec{parts[0]};
    if (!PortNumber(parts[1], spec.Port)) return std::nullopt;
    if (parts.size() == 3 && !PortNumber(parts[2], spec.LocalPort)) return std::nullopt;
    return spec;
}

dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> OpenOSCOutput(const TOSCSpec& Spec, std::string& AError) {
    AError.clear();
    dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> root;
    try {
        root = dmx::NewOSCShowOutput(Spec.Address, Spec.Port, Spec.LocalPort);
        foundation::Supports<dmx::IDMXInterface>(root)->SetActive(true);
    } catch (const std::exception& e) {
        AError = e.what();
    }
    return root;
}

} // namespace console
