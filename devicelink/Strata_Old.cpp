/*
 * Asks the user before a Strata update, naming the device by fInfo, and flags the object as
 * updating while the inherited update runs.
 */
#include "devicelink/Strata_Old.h"

#include <string_view>

#include "uiseams/Dialogs.h"

namespace devicelink {

bool TQVDevice_Strata::ConfirmUpdate() {
    const std::string_view format = StrataUpdateWarningText;
    const size_t at = format.find("%s");
    const std::string text = std::string(format.substr(0, at)) + fInfo + std::string(format.substr(at + 2));
    return !(ui::AskOkCancel && ui::AskOkCancel(text));
}

bool TQVDevice_Strata::DoUpdate() {
    IPtr<foundation::IInterface> keep(Identity());
    FUpdating = true;
    struct TClear {
        bool& Flag;
        // Clears FUpdating on every exit from DoUpdate, a thrown exception included.
        ~TClear() { Flag = false; }
    } clear{FUpdating};
    return TQVEthernetDevice::DoUpdate();
}

} // namespace devicelink
