// The folder of the running program, beside which its "Firmware/" and "MediaPlayer/" folders are
// installed.
#pragma once

#include <string>

namespace platform {

// Ends in "/". Found through /proc/self/exe, so a program started through a symbolic link still
// finds its own folder; raises when the link cannot be read.
std::string ProgramFolder();

} // namespace platform
