// legacyctl: the older controllers' settings that have no window: lists what one discovery pass
// finds, renames a controller, readdresses it, or updates it to the OSC firmware. Its command line,
// and the run over an installed loop with legacy discovery installed.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace legacyctl {

struct TOptions {
    std::string Command; // discover, rename, set-ip or update
    std::string Phy;     // the controller's physical address (MAC text)
    std::string Name;
    std::string IP, Mask;
    std::string FirmwareDir;
    double WaitS = 2;    // how long replies are awaited
    double OSCWaitS = 0; // how long the update waits for the controller's return with the OSC firmware
    bool Yes = false;    // confirm what the update asks
    bool Help = false;
};

struct EUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TOptions ParseOptions(const std::vector<std::string>& AArgs);
extern const char* const UsageText;

inline constexpr int ExitDone = 0, ExitFailed = 1, ExitUsage = 2;

// Runs the command; device lines and message boxes go to AOut, the reason of a failure to AErr.
// Switches the device server on (one discovery pass) and off again.
int Run(const TOptions& AOptions, std::FILE* AOut, std::FILE* AErr);

} // namespace legacyctl
