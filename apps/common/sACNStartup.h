// The --sacn option and what every program's sACN sources say of themselves: an sACN universe
// created at start-up and made the active output; the CID kept per user and the source name.
#pragma once

#include <optional>
#include <string>

#include "dmx/DMX.Delegate.sACN.h"

namespace console {

// "UNIVERSE" or "UNIVERSE:PRIORITY" (1 to 63999, 0 to 200; 100 when left out); none when the text
// is not one.
std::optional<dmx::TsACNSpec> ParsesACNSpec(const std::string& Text);

// The sources' identity: the CID kept in "sacn-cid" of the user's configuration folder (made on
// first use) and the name "PROGRAM@HOST".
void SetUpsACNIdentity(const std::string& AProgram);

// Creates the output "sACN universe N" (registered with the output registry) and activates it.
// The caller keeps the result for as long as the output is to exist; when the activation fails the
// output stays registered and inactive and AError tells why.
dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> OpensACNOutput(const dmx::TsACNSpec& Spec, std::string& AError);

} // namespace console
