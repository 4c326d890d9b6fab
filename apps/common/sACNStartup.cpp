/*
 * Reads the --sacn text into a universe and priority, gives the program's sACN sources their CID
 * and name, and creates an sACN output and activates it. Parsing only splits and checks ranges;
 * identity and output go through the dmx library.
 */
#include "apps/common/sACNStartup.h"

#include <QString>
#include <QSysInfo>

#include "foundation/EnvironmentVars.h"
#include "foundation/Text.h"

namespace console {

using foundation::SplitText;
using foundation::WholeNumber;

std::optional<dmx::TsACNSpec> ParsesACNSpec(const std::string& Text) {
    const auto parts = SplitText(Text, ':');
    dmx::TsACNSpec spec;
    // More than one colon, or a part that is not a whole number, is refused. With no priority
    // part, spec.Priority keeps the TsACNSpec default.
    if (parts.empty() || parts.size() > 2 || !WholeNumber(parts[0], spec.Universe) ||
        (parts.size() == 2 && !WholeNumber(parts[1], spec.Priority)))
        return std::nullopt;
    // Ranges are checked only after both numbers were read: "7:150" passes, while "0" or "7:201"
    // give none.
    if (spec.Universe < dmx::sACNMinUniverse || spec.Universe > dmx::sACNMaxUniverse || spec.Priority < 0 ||
        spec.Priority > dmx::sACNMaxPriority)
        return std::nullopt;
    return spec;
}

void SetUpsACNIdentity(const std::string& AProgram) {
    dmx::TsACNIdentity identity;
    identity.CID = dmx::LoadOrMakesACNCID(foundation::GetConfigPath("Tarvex", "Lumacue") + "sacn-cid");
    identity.SourceName = AProgram + "@" + QSysInfo::machineHostName().toStdString();
    dmx::SetsACNIdentity(identity);
}

dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> OpensACNOutput(const dmx::TsACNSpec& Spec, std::string& AError) {
    AError.clear();
    auto root = dmx::NewsACNOutput(Spec);
    auto intf = foundation::Supports<dmx::IDMXInterface>(root);
    try {
        intf->SetActive(true);
    } catch (const std::exception& e) {
        // A failed activation is only reported: the output is still returned so the caller keeps
        // it registered.
        AError = e.what();
    }
    return root;
}

} // namespace console
