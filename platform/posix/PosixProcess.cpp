#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace platform {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

struct TSpawnSetup {
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attr;
    TSpawnSetup() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attr);
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attr);
    }
};

} // namespace

std::unique_ptr<TChildProcess> TChildProcess::Spawn(const std::vector<std::string>& AArgv, int& AError) {
    AError = 0;
    if (AArgv.empty() || AArgv[0].empty()) {
        AError = ENOENT;
        return nullptr;
    }
    // Both pipes close on exec; only the child's ends are duplicated onto 0 and 1, so they alone
    // reach it. The parent's ends never block the main thread or the watcher.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        AError = errno;
        return nullptr;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        AError = errno;
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);

    TSpawnSetup s;
    posix_spawn_file_actions_adddup2(&s.Actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&s.Actions, out[1], 1);
    // Whatever the program holds open without close-on-exec (a socket of another library) stays
    // out of the child: a player holding the Art-Net port would keep it after the console ends.
    posix_spawn_file_actions_addclosefrom_np(&s.Actions, 3);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&s.Attr, &all);
    posix_spawnattr_setsigmask(&s.Attr, &none);
    posix_spawnattr_setpgroup(&s.Attr, 0);
    posix_spawnattr_setflags(&s.Attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const auto& a : AArgv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &s.Actions, &s.Attr, argv.data(), environ);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        AError = rc;
        ::close(in[1]);
        ::close(out[0]);
        return nullptr;
    }
    std::unique_ptr<TChildProcess> p(new TChildProcess());
    p->FPid = pid;
    p->FStdIn = in[1];
    p->FStdOut = out[0];
    p->FPidFd = OpenPidFd(pid);
    p->FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return p;
}

TChildProcess::~TChildProcess() {
    int code;
    Exited(code);
    CloseFd(FStdIn);
    CloseFd(FStdOut);
    CloseFd(FPidFd);
    CloseFd(FWakeFd);
}

std::ptrdiff_t TChildProcess::ReadStdOut(void* ABuffer, size_t ALen) {
    if (FStdOut < 0) return 0;
    for (;;) {
        const ssize_t n = ::read(FStdOut, ABuffer, ALen);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        CloseFd(FStdOut); // end of output, or an error that will not go away
        return 0;
    }
}

std::ptrdiff_t TChildProcess::WriteStdIn(const void* AData, size_t ALen) {
    if (FStdIn < 0) return -1;
    if (ALen == 0) return 0;
    // A child that closed its input would send SIGPIPE, whose default ends the whole program. It
    // is held back on this thread for the write and taken if the write raised it.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
    ::sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    ssize_t n;
    do
        n = ::write(FStdIn, AData, ALen);
    while (n < 0 && errno == EINTR);
    const int err = errno;
    if (n < 0 && err == EPIPE && !wasPending) {
        const timespec zero{};
        while (::sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n >= 0) return n;
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;
    CloseFd(FStdIn);
    return -1;
}

void TChildProcess::CloseStdIn() {
    CloseFd(FStdIn);
}

void TChildProcess::CloseStdOut() {
    CloseFd(FStdOut);
}

void TChildProcess::Wait(int ATimeoutMs, bool AWantWrite) {
    pollfd fds[4];
    nfds_t n = 0;
    if (FStdOut >= 0) fds[n++] = {FStdOut, POLLIN, 0};
    if (AWantWrite && FStdIn >= 0) fds[n++] = {FStdIn, POLLOUT, 0};
    if (FPidFd >= 0 && !FReaped)
        fds[n++] = {FPidFd, POLLIN, 0};
    else if (ATimeoutMs > 100 || ATimeoutMs < 0)
        ATimeoutMs = 100; // without a pidfd the exit is found by polling waitpid
    if (FWakeFd >= 0) fds[n++] = {FWakeFd, POLLIN, 0};
    ::poll(fds, n, ATimeoutMs);
    if (FWakeFd >= 0) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(FWakeFd, &v, sizeof v);
    }
}

void TChildProcess::Wake() {
    if (FWakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(FWakeFd, &one, sizeof one);
}

bool TChildProcess::Exited(int& AExitCode) {
    if (!FReaped) {
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(FPid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        FReaped = true;
        if (r < 0)
            FExitCode = -1; // reaped elsewhere; the status is lost
        else if (WIFEXITED(status))
            FExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            FExitCode = 128 + WTERMSIG(status);
    }
    AExitCode = FExitCode;
    return true;
}

void TChildProcess::Kill() {
    if (FReaped) return; // the group id may belong to someone else by now
    ::kill(-FPid, SIGKILL);
}

} // namespace platform
