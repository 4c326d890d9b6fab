/*
 * Defines the USB entry points with defaults that return none, so callers get no watcher and no
 * library until a backend installs them.
 */
#include "platform/USB.h"

namespace platform {

static std::unique_ptr<IUSBWatcher> NoWatcher() {
    return nullptr;
}
static std::unique_ptr<ID2XXLibrary> NoLibrary() {
    return nullptr;
}

foundation::TEntryPoint<std::unique_ptr<IUSBWatcher>()> NewUSBWatcher{"NewUSBWatcher", NoWatcher};
foundation::TEntryPoint<std::unique_ptr<ID2XXLibrary>()> LoadD2XXLibrary{"LoadD2XXLibrary", NoLibrary};

} // namespace platform
