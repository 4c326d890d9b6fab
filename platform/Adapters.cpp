/*
 * Defines the named entry point through which a backend supplies the adapter list.
 */
#include "platform/Adapters.h"

namespace platform {

foundation::TEntryPoint<std::vector<TNetworkAdapter>()> NetworkAdapters{"NetworkAdapters"};

} // namespace platform
