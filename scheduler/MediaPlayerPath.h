// Where the media player program is: "MediaPlayer/" beside the running program.
#pragma once

#include <string>

namespace scheduler {

// The player's file; tests point it elsewhere.
extern std::string (*MediaPlayerFile)();

} // namespace scheduler
