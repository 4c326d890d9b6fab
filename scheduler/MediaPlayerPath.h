// Where the media player program is: "MediaPlayer/" beside the running program.
#pragma once

#include "foundation/EntryPoint.h"
#include <string>

namespace scheduler {

// The player's file; tests point it elsewhere.
extern foundation::TEntryPoint<std::string()> MediaPlayerFile;

} // namespace scheduler
