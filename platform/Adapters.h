// The machine's network adapters with their IPv4 addresses and masks, as the operating system
// lists them. The programs use the POSIX backend, tests a fixed list.
#pragma once

#include "foundation/EntryPoint.h"
#include <string>
#include <vector>

namespace platform {

struct TAdapterAddress {
    std::string Address; // dotted IPv4
    std::string Netmask; // dotted IPv4
};

struct TNetworkAdapter {
    std::string Name;
    unsigned Index = 0;                     // the system's interface index
    std::vector<TAdapterAddress> Addresses; // the main address first
};

// Every adapter that is up and not a loopback, in interface-index order; an adapter may have no
// IPv4 address. Raises foundation::EOSError when the system refuses the list.
extern foundation::TEntryPoint<std::vector<TNetworkAdapter>()> NetworkAdapters;

} // namespace platform
