#include "apps/console/OSCStartup.h"

#include "dmx/DMX.Delegate.OSC.h"
#include "foundation/CommandLineText.h"
#include "foundation/IPv4.h"

namespace console {

using foundation::SplitText;
using foundation::WholeNumber;

namespace {

bool PortNumber(const std::string& Text, uint16_t& Port) {
    return WholeNumber(Text, Port) && Port != 0;
}

} // namespace

std::optional<TOSCSpec> ParseOSCSpec(const std::string& Text) {
    const auto parts = SplitText(Text, ':');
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
