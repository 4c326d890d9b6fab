// The adapter list from getifaddrs.
#pragma once

#include "platform/Adapters.h"

namespace platform::posix {

// Sets NetworkAdapters to the POSIX backend.
void InstallPosixAdapters();

} // namespace platform::posix
