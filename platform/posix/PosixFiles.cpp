// The file, folder and environment calls of platform/Files.h on a POSIX system.
#include "platform/Files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

int SyncFileToDisk(std::FILE* AFile) {
    return ::fsync(fileno(AFile)) == 0 ? 0 : errno;
}

std::string PasswordHomeFolder() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool MakeFolder(const std::string& APath, unsigned AMode) {
    return ::mkdir(APath.c_str(), mode_t(AMode)) == 0 || errno == EEXIST;
}

void SetEnvironmentVariable(const std::string& AName, const std::string& AValue) {
    ::setenv(AName.c_str(), AValue.c_str(), 1);
}

} // namespace platform
