#include "scheduler/MediaPlayerPath.h"

#include <unistd.h>

namespace scheduler {

std::string ProgramFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, size_t(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

static std::string DefaultMediaPlayerFile() {
    return ProgramFolder() + "MediaPlayer/lumacue-mediaplayer";
}

std::string (*MediaPlayerFile)() = DefaultMediaPlayerFile;

} // namespace scheduler
