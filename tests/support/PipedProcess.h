// A child process for peer tests that talk to it: lines written to its standard input, its standard
// output read until a text appears. Ended (SIGTERM, then SIGKILL) when the object goes.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

class TPipedProcess {
public:
    explicit TPipedProcess(std::vector<std::string> argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]), ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&FPid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
    }
    ~TPipedProcess() {
        CloseInput();
        if (FPid > 0) End();
        if (FOut >= 0) ::close(FOut);
    }
    TPipedProcess(const TPipedProcess&) = delete;
    TPipedProcess& operator=(const TPipedProcess&) = delete;

    bool Started() const { return FPid > 0; }
    bool Write(const std::string& ALine) {
        const std::string line = ALine + "\n";
        return FIn >= 0 && ::write(FIn, line.data(), line.size()) == ssize_t(line.size());
    }
    void CloseInput() {
        if (FIn >= 0) ::close(FIn);
        FIn = -1;
    }
    // Reads standard output until AText appears at AFrom or later, or the limit passes.
    bool WaitFor(const std::string& AText, int ALimitMs = 5000, size_t AFrom = 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALimitMs);
        while (FOut >= 0 && FOutput.find(AText, AFrom) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            if (!ReadSome(50)) break;
        return FOutput.find(AText, AFrom) != std::string::npos;
    }
    // Whatever is there to read now.
    void Poll() {
        while (FOut >= 0 && ReadSome(0)) {
        }
    }
    const std::string& Output() const { return FOutput; }
    // SIGTERM, and SIGKILL when it has not gone within a second; its exit status or -1.
    int End() {
        ::kill(FPid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(FPid, &status, WNOHANG) == 0; ++i)
            ::usleep(10000);
        if (::waitpid(FPid, &status, WNOHANG) == 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
        }
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // False at the end of the output.
    bool ReadSome(int AWaitMs) {
        pollfd fd{FOut, POLLIN, 0};
        if (::poll(&fd, 1, AWaitMs) <= 0) return AWaitMs > 0;
        char buf[4096];
        const ssize_t n = ::read(FOut, buf, sizeof buf);
        if (n <= 0) {
            ::close(FOut);
            FOut = -1;
            return false;
        }
        FOutput.append(buf, size_t(n));
        return true;
    }

    pid_t FPid = -1;
    int FIn = -1, FOut = -1;
    std::string FOutput;
};

} // namespace testsupport
