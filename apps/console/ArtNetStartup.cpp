/*
 * Reads an Art-Net output given as text and opens it. The text is either "address" or
 * "address:subnet:universe". ParseArtNetSpec splits it and accepts only those shapes.
 * OpenArtNetOutput creates the output, sets subnet and universe, then tries to make it active,
 * reporting a failure through AError.
 */
#include "apps/console/ArtNetStartup.h"

#include <charconv>
#include <vector>

#include "dmx/DMX.Delegate.ArtNet.h"
#include "foundation/IPv4.h"

namespace console {

namespace {

// Splits on every separator and keeps empty pieces: "a::b" gives three parts with an empty middle,
// and "" gives one empty part.
std::vector<std::string> Split(const std::string& Text, char Sep) {
    std::vector<std::string> parts(1);
    for (char c : Text)
        if (c == Sep)
            parts.emplace_back();
        else
            parts.back() += c;
    return parts;
}

// The whole text must be a number. "12x" and "" are refused, while a leading minus is read as a
// negative value.
bool WholeNumber(const std::string& Text, int32_t& Value) {
    const char* end = Text.data() + Text.size();
    auto [p, ec] = std::from_chars(Text.data(), end, Value);
    return !Text.empty() && ec == std::errc() && p == end;
}

} // namespace

std::optional<TArtNetSpec> ParseArtNetSpec(const std::string& Text) {
    const auto parts = Split(Text, ':');
    if ((parts.size() != 1 && parts.size() != 3) || !foundation::ParseIPv4(parts[0])) return std::nullopt;
    TArtNetSpec spec{parts[0]};
    if (parts.size() == 3 && (!WholeNumber(parts[1], spec.Subnet) || !WholeNumber(parts[2], spec.Universe)))
        return std::nullopt;
    return spec;
}

// The output is returned even when activation failed, and AError then holds the exception's text.
// An empty AError means it became active.
dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> OpenArtNetOutput(const TArtNetSpec& Spec, std::string& AError) {
    AError.clear();
    auto root = dmx::NewArtNetOutput(Spec.Address);
    auto artnet = foundation::Supports<dmx::IDMXArtNetInterfaceDelegate>(root);
    artnet->setSubnet(Spec.Subnet);
    artnet->setUniverse(Spec.Universe);
    auto intf = foundation::Supports<dmx::IDMXInterface>(root);
    try {
        intf->SetActive(true); // a failed bind leaves no active output behind
    } catch (const std::exception& e) {
        AError = e.what();
    }
    return root;
}

} // namespace console
