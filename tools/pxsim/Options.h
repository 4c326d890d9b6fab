// pxsim's command line, parsed in one place into the options of its parts.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pxsim/LegacyLink.h"
#include "tools/pxsim/LegacyNet.h"
#include "tools/pxsim/Simulator.h"

namespace pxsim {

struct TOptions {
    TSimulatorOptions Simulator{};
    bool Verbose = false;
    int SeedMemory = -1; // scenes per show, -1: not asked for
    std::string MemoryFile;
    std::string SaveMemoryFile;
    std::string MdnsName;                // announce by multicast DNS under this name; empty: no announcement
    bool NoMdns = false;                 // DNS-SD off: the name names the controller, nothing is announced
    int Count = 1;                       // controllers, on consecutive addresses from the listening one
    std::vector<TLegacyOptions> Legacy;  // older controllers on their binary link, one per --legacy
    TLegacyOptions LegacyLink{};         // what every one of them shares: faults, reboot time
    std::vector<TProbeOptions> Discover; // Discovers to send at start, one per --legacy-discover
    bool EndWithInput = false;           // end when standard input ends (the program that started us went)
    bool Help = false;
};

// Raised for a command line pxsim cannot run with; the text says what is wrong.
struct EUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TOptions ParseOptions(const std::vector<std::string>& args); // the arguments after the program name
extern const char* const UsageText;

} // namespace pxsim
