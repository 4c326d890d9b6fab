/*
 * Provides the default player path, under the program's folder, for the MediaPlayerFile entry
 * point.
 */
#include "scheduler/MediaPlayerPath.h"

#include "platform/ProgramFolder.h"

namespace scheduler {

static std::string DefaultMediaPlayerFile() {
    return platform::ProgramFolder() + "MediaPlayer/lumacue-mediaplayer";
}

foundation::TEntryPoint<std::string()> MediaPlayerFile{"MediaPlayerFile", DefaultMediaPlayerFile};

} // namespace scheduler
