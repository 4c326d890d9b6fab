// Where the media player program is: "MediaPlayer/" beside the running program.
#pragma once

#include <string>

namespace scheduler {

// The player's file; tests point it elsewhere.
extern std::string (*MediaPlayerFile)();

// The folder of the running program (from /proc/self/exe), ending with "/".
std::string ProgramFolder();

} // namespace scheduler
