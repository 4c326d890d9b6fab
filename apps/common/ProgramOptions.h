// The command line every program understands: an Art-Net node, an sACN universe or a controller at an address
// to drive from the start, an output to activate once it is listed, help and version.
#pragma once

#include <QStringList>

#include <optional>
#include <string>

#include "apps/common/ArtNetStartup.h"
#include "apps/common/OSCStartup.h"
#include "apps/common/sACNStartup.h"

namespace programs {

struct TProgramOptions {
    std::optional<console::TArtNetSpec> ArtNet;
    std::optional<console::TOSCSpec> OSC;
    std::optional<dmx::TsACNSpec> sACN;
    std::optional<std::string> Activate;
    std::optional<std::string> Events; // the console's scheduler file, opened and executed at start
    bool Demo = false;                 // pxsim started beside the program, added and activated
    std::optional<std::string> Midi;   // the console's MIDI box: part of its ports' names
};

// What the command line asks for: to run with the options, or to end at once with an exit code.
struct TParsedOptions {
    TProgramOptions Options;
    std::optional<int> ExitCode;
};

// AProgram names the program in messages; ADescription heads the help.
struct TProgramInfo {
    const char* Program;
    const char* Description;
    bool Scheduler = false; // the program has the events scheduler: --events FILE.sch
    bool Midi = false;      // the program takes a MIDI box: --midi NAME
};

// Before the application object exists, so that no display is needed: "--help" and "--version"
// print to standard output and give exit code 0, a command line the program cannot run with gives
// the exit code of ParseProgramOptions; one it can run with gives none. Qt's own options (-platform,
// -style, ...) are left to the application.
std::optional<int> AnswerHelp(int argc, char** argv, const TProgramInfo& AInfo);

// The options of AArguments (the application's arguments, Qt's own taken out). An option it does not
// know, or a value it cannot read, gives exit code 2 with the reason and the help on standard error.
TParsedOptions ParseProgramOptions(const QStringList& AArguments, const TProgramInfo& AInfo);

} // namespace programs
