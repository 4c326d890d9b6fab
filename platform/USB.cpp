#include "platform/USB.h"

namespace platform {

static std::unique_ptr<IUSBWatcher> NoWatcher() {
    return nullptr;
}
static std::unique_ptr<ID2XXLibrary> NoLibrary() {
    return nullptr;
}

std::unique_ptr<IUSBWatcher> (*NewUSBWatcher)() = NoWatcher;
std::unique_ptr<ID2XXLibrary> (*LoadD2XXLibrary)() = NoLibrary;

} // namespace platform
