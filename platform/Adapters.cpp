#include "platform/Adapters.h"

namespace platform {

std::vector<TNetworkAdapter> (*NetworkAdapters)() = nullptr;

} // namespace platform
