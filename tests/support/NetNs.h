// Test hosts for peer tests: network namespaces that the test creates and removes itself, entered
// by the calling thread to open sockets there, and child processes (a capture, a daemon) run in
// them. Nothing here reaches any address outside these namespaces.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunCommand.h"

namespace testsupport {

inline int Run(const std::string& Cmd) {
    return std::system((Cmd + " >/dev/null 2>&1").c_str());
}

// The output of a command, standard error included.
inline std::string Capture(const std::string& Cmd) {
    int ignored;
    return RunCommand(Cmd, ignored);
}

// What a peer wrote to a file (a capture's dissection, a daemon's log); empty when it wrote none.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool HaveProgram(const std::string& Name) {
    return Run("command -v " + Name) == 0;
}

class TNetNs {
public:
    // Creates the namespace with its loopback up; Ok() tells whether that worked (it needs root).
    explicit TNetNs(std::string Name) : FName(std::move(Name)) {
        Run("ip netns del " + FName); // a namespace left by a killed run of the same process id
        FOk = Run("ip netns add " + FName) == 0 && Run("ip -n " + FName + " link set lo up") == 0;
    }
    ~TNetNs() { Run("ip netns del " + FName); }
    TNetNs(const TNetNs&) = delete;
    TNetNs& operator=(const TNetNs&) = delete;

    bool Ok() const { return FOk; }
    const std::string& Name() const { return FName; }
    std::string Exec(const std::string& Cmd) const { return "ip netns exec " + FName + " " + Cmd; }

    // While it lives, sockets the calling thread opens belong to the namespace.
    class TEnter {
    public:
        explicit TEnter(const TNetNs& Ns) {
            FOld = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
            const int fd = ::open(("/run/netns/" + Ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
            const bool ok = FOld >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) ::close(fd);
            if (!ok) throw std::runtime_error("cannot enter network namespace " + Ns.Name());
        }
        ~TEnter() {
            [[maybe_unused]] int rc = ::setns(FOld, CLONE_NEWNET);
            ::close(FOld);
        }
        TEnter(const TEnter&) = delete;
        TEnter& operator=(const TEnter&) = delete;

    private:
        int FOld = -1;
    };

private:
    std::string FName;
    bool FOk = false;
};

// A /24 for the test hosts of this test process: append the host number ("10.254.N." + "1").
inline std::string TestNet() {
    return "10.254." + std::to_string(::getpid() % 250 + 1) + ".";
}

// Joins two test hosts by a veth pair, LinkA in A with AddressA and LinkB in B with AddressB
// ("a.b.c.d/len"), both up; true when every step worked. The pair goes with the namespaces.
inline bool JoinByVeth(const TNetNs& A, const std::string& LinkA, const std::string& AddressA,
                       const TNetNs& B, const std::string& LinkB, const std::string& AddressB) {
    const std::string a = "ip -n " + A.Name() + " ", b = "ip -n " + B.Name() + " ";
    return Run(a + "link add " + LinkA + " type veth peer name " + LinkB + " netns " + B.Name()) == 0 &&
           Run(a + "addr add " + AddressA + " dev " + LinkA) == 0 &&
           Run(b + "addr add " + AddressB + " dev " + LinkB) == 0 &&
           Run(a + "link set " + LinkA + " up") == 0 && Run(b + "link set " + LinkB + " up") == 0;
}

// A child process started with /bin/sh -c; its output goes to a file. Stopped (TERM, then KILL)
// when the object goes, so a failing test leaves nothing running.
class TChild {
public:
    TChild(const std::string& Cmd, const std::string& OutFile) {
        FPid = ::fork();
        if (FPid == 0) {
            ::setpgid(0, 0);
            const int fd = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl("/bin/sh", "sh", "-c", Cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Waits up to LimitMs for the child to end by itself; true when it did.
    bool Wait(int LimitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
        while (FPid > 0) {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Sends Sig to the child's process group (start the command with exec, so that the shell
    // is not there to take it).
    void Signal(int Sig) {
        if (FPid > 0) ::kill(-FPid, Sig);
    }

    void Stop() {
        if (FPid <= 0) return;
        ::kill(-FPid, SIGTERM);
        if (!Wait(3000)) {
            ::kill(-FPid, SIGKILL);
            Wait(3000);
        }
        FPid = -1;
    }

private:
    pid_t FPid = -1;
};

} // namespace testsupport
