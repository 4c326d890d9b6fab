#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace platform {

std::string ProgramFolder() {
    // readlink does not say when it cut the path short: grow the buffer until it did not fill it.
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            throw std::runtime_error("Cannot find the program's folder (readlink /proc/self/exe failed)");
        if (size_t(n) < buf.size()) {
            std::string path(buf.data(), size_t(n));
            return path.substr(0, path.rfind('/') + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace platform
