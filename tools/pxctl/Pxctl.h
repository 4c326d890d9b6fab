// pxctl: connects to one controller (or pxsim) as the programs do, and shows what it learnt, restarts
// it or updates its firmware; its command line, and the run over an installed loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pxctl {

struct TOptions {
    std::string Address;
    uint16_t Port = 0;
    uint16_t LocalPort = 0;
    int DevType = -1;
    std::string AppCurrent;
    std::string FirmwareDir;            // empty: "Firmware/" beside the program
    std::optional<std::string> Strings; // taken instead of the first answer to "/osc/info"
    int TimeoutMs = 10000;
    std::string Command; // info, connect, restart or update
    bool Help = false;
};

// A command line pxctl cannot run with; the text says what is wrong.
struct EUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the program name.
TOptions ParseOptions(const std::vector<std::string>& AArgs);
extern const char* const UsageText;

// Exit codes.
inline constexpr int ExitDone = 0, ExitFailed = 1, ExitUsage = 2;

// Runs the command on the installed loop, the device framework and the OSC transports; what the
// device told and the message boxes go to AOut, pxctl's own complaints to AErr.
int Run(const TOptions& AOptions, std::FILE* AOut, std::FILE* AErr);

} // namespace pxctl
