// pxsim as a child process on loopback, for the end-to-end tests and benchmarks: a free port to
// give it, and the process started, waited for until it listens, and ended.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

// A UDP port on loopback that nothing holds at the moment.
inline uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// The first of AOptions that the pxsim at APath does not name in its --help (an older pxsim lacks
// later conversations); empty when it names them all.
inline std::string MissingPxsimOption(const std::string& APath, const std::vector<std::string>& AOptions) {
    std::string help;
    if (FILE* f = ::popen((APath + " --help 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            help.append(buf, n);
        ::pclose(f);
    }
    for (const auto& option : AOptions)
        if (help.find(option + " ") == std::string::npos) return option;
    return "";
}

// pxsim as a child process, its standard output read until it says it listens.
class TPxsim {
public:
    explicit TPxsim(std::vector<std::string> argv) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        FOut = p[0];
    }
    ~TPxsim() {
        if (FPid > 0) End(SIGKILL);
        if (FOut >= 0) ::close(FOut);
    }
    bool Listening() {
        if (!WaitFor("pxsim listening on", 10000)) return false;
        WaitFor("\n", 1000, FOutput.find("pxsim listening on"));
        const size_t at = FOutput.find("pxsim listening on"), eol = FOutput.find('\n', at);
        const size_t colon = FOutput.rfind(':', eol);
        if (eol != std::string::npos && colon != std::string::npos && colon > at)
            FPort = uint16_t(std::atoi(FOutput.c_str() + colon + 1));
        return true;
    }
    // The port it said it listens on (the one asked for, or the one chosen for port 0).
    uint16_t Port() const { return FPort; }
    // Reads its standard output until text appears in it at from or later, or the limit passes.
    bool WaitFor(const std::string& text, int limitMs = 5000, size_t from = 0) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (FOut >= 0 && FOutput.find(text, from) == std::string::npos && Clock::now() < end) {
            pollfd fd{FOut, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(FOut, buf, sizeof buf);
            if (n <= 0) break;
            FOutput.append(buf, size_t(n));
        }
        return FOutput.find(text, from) != std::string::npos;
    }
    // What it printed so far (as far as WaitFor has read).
    const std::string& Output() const { return FOutput; }
    void Signal(int sig) const { ::kill(FPid, sig); }
    // SIGTERM makes it write its memory (--save-memory) before it exits. Its exit status; -1 when
    // it did not exit by itself (a signal ended it).
    int End(int sig = SIGTERM) {
        ::kill(FPid, sig);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    uint16_t FPort = 0;
    std::string FOutput;
};

} // namespace testsupport
