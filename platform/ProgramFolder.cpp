/*
 * Finds the running program's folder through the /proc/self/exe link to the executable.
 */
#include "platform/ProgramFolder.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace platform {

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("Cannot find the program's folder (readlink /proc/self/exe failed)");
    // parent_path drops the file name without a trailing slash: /opt/app/prog gives "/opt/app/".
    return exe.parent_path().string() + "/";
}

} // namespace platform
