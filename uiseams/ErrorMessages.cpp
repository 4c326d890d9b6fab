/*
 * Shows an error's text in a box, but not a second time while a box with the same text is still
 * open. EAbort is skipped silently.
 */
#include "uiseams/ErrorMessages.h"

#include <set>
#include <string>

#include "foundation/Exceptions.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"

namespace ui {

void ShowErrorMessage(std::exception_ptr AError) {
    if (!AError) return;
    try {
        std::rethrow_exception(AError);
    } catch (const foundation::EAbort&) {
        return;
    } catch (...) {
    }
    static std::set<std::string> shown; // texts whose box is on screen now
    const std::string text = platform::ExceptionText(AError);
    if (!shown.insert(text).second) return;
    // TClosed removes the text from the set when the function leaves, even if ShowMessage raises.
    // The same text can then be shown again.
    struct TClosed {
        const std::string& Text;
        ~TClosed() { shown.erase(Text); }
    } closed{text};
    platform::ShowMessage(text);
}

void InstallErrorMessages() {
    platform::SetExceptionHandler(ShowErrorMessage);
}

} // namespace ui
