/*
 * Defaults used until a progress window is installed: no manager, never in progress, and nothing
 * to free.
 */
#include "uiseams/Intf.Progress.h"

namespace ui {

static IPtr<IProgressManager> NoProgressManager() {
    return {};
}
static bool NotInProgress() {
    return false;
}
static void NothingToFree() {}

foundation::TEntryPoint<IPtr<IProgressManager>()> GetProgressManager{"GetProgressManager", NoProgressManager};
foundation::TEntryPoint<bool()> InProgress{"InProgress", NotInProgress};
foundation::TEntryPoint<void()> FreeProgressManager{"FreeProgressManager", NothingToFree};

} // namespace ui
