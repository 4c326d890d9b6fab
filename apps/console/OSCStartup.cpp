#include "apps/console/OSCStartup.h"

#include <cerrno>

#include "dmx/DMX.Delegate.OSC.h"
#include "foundation/CommandLineText.h"
#include "foundation/Exceptions.h"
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
    } catch (const foundation::EOSError& e) {
        if (e.ErrorCode() == EADDRINUSE)
            AError = "Local port " + std::to_string(Spec.LocalPort) +
                     " is taken by another program, so the controller at " + Spec.Address + ":" +
                     std::to_string(Spec.Port) + " cannot answer there. No OSC output is active; start " +
                     "with --osc " + Spec.Address + ":" + std::to_string(Spec.Port) +
                     ":LOCALPORT to choose another port.\n(" + e.what() + ")";
        else
            AError = e.what();
    } catch (const std::exception& e) {
        AError = e.what();
    }
    return root;
}

} // namespace console
