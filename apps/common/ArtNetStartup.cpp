/*
 * Turns the --artnet text into a spec and builds an Art-Net output from it. ParseArtNetSpec checks
 * the shape of the text. NewArtNetNode creates the output and sets its subnet and universe through
 * its Art-Net interface. OpenArtNetOutput builds on NewArtNetNode, then activates the output and
 * reports a failed activation in AError instead of raising.
 */
#include "apps/common/ArtNetStartup.h"

#include "dmx/DMX.Delegate.ArtNet.h"
#include "foundation/IPv4.h"
#include "foundation/Text.h"

namespace console {

using foundation::SplitText;
using foundation::WholeNumber;

std::optional<TArtNetSpec> ParseArtNetSpec(const std::string& Text) {
    const auto parts = SplitText(Text, ':');
    if ((parts.size() != 1 && parts.size() != 3) || !foundation::ParseIPv4(parts[0])) return std::nullopt;
    TArtNetSpec spec{parts[0]};
    if (parts.size() == 3 && (!WholeNumber(parts[1], spec.Subnet) || !WholeNumber(parts[2], spec.Universe)))
        return std::nullopt;
    return spec;
}

dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> NewArtNetNode(const TArtNetSpec& Spec) {
    auto root = dmx::NewArtNetOutput(Spec.Address);
    auto artnet = foundation::Supports<dmx::IDMXArtNetInterfaceDelegate>(root);
    artnet->setSubnet(Spec.Subnet);
    artnet->setUniverse(Spec.Universe);
    return root;
}

dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> OpenArtNetOutput(const TArtNetSpec& Spec, std::string& AError) {
    AError.clear();
    auto root = NewArtNetNode(Spec);
    auto intf = foundation::Supports<dmx::IDMXInterface>(root);
    try {
        intf->SetActive(true); // a failed bind leaves no active output behind
    } catch (const std::exception& e) {
        AError = e.what();
    }
    return root;
}

} // namespace console
