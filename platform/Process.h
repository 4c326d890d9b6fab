// A child process with its standard input and output on pipes: the seam the process watcher of the
// scheduler's media player runs on. Started from an argument vector, never through a shell.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TChildProcess {
public:
    // Starts AArgv[0] (looked up on PATH when it holds no "/") on the calling thread. The child
    // gets only the two pipes and the caller's standard error, default signal handling, an empty
    // signal mask and a process group of its own. Returns none with AError set when it could not
    // be started (a missing program: ENOENT at once).
    static std::unique_ptr<TChildProcess> Spawn(const std::vector<std::string>& AArgv, int& AError);

    // Closes the parent's ends and reaps the child if it has ended; it neither kills nor waits.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    int Pid() const { return FPid; }

    // Never blocks: the bytes read, 0 when the output has ended, -1 when nothing is there now.
    std::ptrdiff_t ReadStdOut(void* ABuffer, size_t ALen);
    // Never blocks, never raises SIGPIPE: the bytes taken (maybe 0 with a full pipe), or -1 once
    // the child no longer reads its input (the input is then closed).
    std::ptrdiff_t WriteStdIn(const void* AData, size_t ALen);
    void CloseStdIn();
    // The child's later output is no longer read (a child that ignores SIGPIPE writes on without
    // blocking on a full pipe).
    void CloseStdOut();

    // Blocks up to ATimeoutMs until output arrives, the input has room (AWantWrite), the child
    // ends, or another thread calls Wake().
    void Wait(int ATimeoutMs, bool AWantWrite);
    void Wake();

    // Reaps the child when it has ended: AExitCode is its exit status, or 128 + the signal that
    // ended it.
    bool Exited(int& AExitCode);
    // SIGKILL to the child's process group (what it started goes too).
    void Kill();

private:
    TChildProcess() = default;
    int FPid = -1;
    int FStdIn = -1;  // parent's write end
    int FStdOut = -1; // parent's read end
    int FPidFd = -1;  // readable once the child ends, where the kernel offers it
    int FWakeFd = -1;
    bool FReaped = false;
    int FExitCode = -1;
};

} // namespace platform
