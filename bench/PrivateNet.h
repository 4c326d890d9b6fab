// A network namespace of the process's own with only loopback in it, for benchmarks whose outputs
// also announce themselves (sACN's universe discovery is multicast): nothing they send can leave
// the machine. Root makes one directly; anyone else through a user namespace, where that is allowed.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

namespace detail {

inline bool WriteProcFile(const char* APath, const std::string& AText) {
    const int fd = ::open(APath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, AText.data(), AText.size()) == ssize_t(AText.size());
    ::close(fd);
    return ok;
}

} // namespace detail

// Moves the process into a new network namespace and brings its loopback up; false when that is
// not allowed, and then the caller sends nothing. Call before any thread starts.
inline bool EnterPrivateLoopback() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        detail::WriteProcFile("/proc/self/setgroups", "deny");
        if (!detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

} // namespace bench
