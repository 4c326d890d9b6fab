// lumacue-mediaplayer: the console's scheduled events play media through this program. It learns a
// file's streams with ffprobe and plays it with ffplay, speaking the console's small protocol:
//
//   lumacue-mediaplayer -i FILE -ast A -vst V [-size L,T,W,H,FS,FRAME]
//
// It prints "-streams VIDEO AUDIO" first. With A and V both -1 it only probes and prints
// "-size 0 0 W H 0" (W, H: the first video stream's size). Otherwise it plays audio stream A and
// video stream V (from 0; -1 for none) in the given window, and at the end prints the "-size" line
// it was given: ffplay cannot tell where the user moved its window. "stop" on standard input, or
// its end, stops the playback and exits 0; a file that cannot be read exits non-zero.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Text.h"

extern char** environ;

namespace {

struct TOptions {
    std::string File;
    int Audio = -1, Video = -1;
    int Left = 0, Top = 0, Width = 200, Height = 100, FullScreen = 0, Frame = 0;
};

bool ToInt(const std::string& s, int& v) {
    return foundation::WholeNumber(s, v);
}

bool ParseSize(const std::string& s, TOptions& o) {
    int* const fields[] = {&o.Left, &o.Top, &o.Width, &o.Height, &o.FullScreen, &o.Frame};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        const size_t comma = s.find(',', pos);
        if (!ToInt(s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), *fields[i]))
            return false;
        if (comma == std::string::npos) return i >= 3; // the Booleans may be left out
        pos = comma + 1;
    }
    return true;
}

bool ParseArgs(int argc, char** argv, TOptions& o) {
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "-i") {
            o.File = v;
            haveFile = true;
        } else if (a == "-ast") {
            if (!ToInt(v, o.Audio)) return false;
        } else if (a == "-vst") {
            if (!ToInt(v, o.Video)) return false;
        } else if (a == "-size") {
            if (!ParseSize(v, o)) return false;
        } else {
            return false;
        }
    }
    return haveFile && !o.File.empty();
}

// ffmpeg's tools take "file:" for a plain path, whatever characters the name holds.
std::string AsFileUrl(const std::string& path) {
    return "file:" + path;
}

// Runs a program in a process group of its own; its output goes to OutFd (nowhere with -1: our
// own output carries the protocol).
pid_t Spawn(const std::vector<std::string>& args, int OutFd, int& err) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (OutFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, OutFd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    err = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return err == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

struct TStreams {
    int Video = 0, Audio = 0, Width = 0, Height = 0;
};

// ffprobe lists the streams as [STREAM] blocks of key=value lines.
bool Probe(const std::string& file, TStreams& s) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    int err = 0;
    const pid_t pid = Spawn({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height",
                             "-of", "default=nw=0", AsFileUrl(file)},
                            p[1], err);
    ::close(p[1]);
    if (pid < 0) {
        ::close(p[0]);
        std::fprintf(stderr, "lumacue-mediaplayer: cannot run ffprobe: %s\n", std::strerror(err));
        return false;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n > 0) {
            if (out.size() < (1u << 20)) out.append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(p[0]);
    if (WaitExit(pid) != 0) return false;
    std::string type;
    int w = 0, h = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (line == "[STREAM]") {
            type.clear();
            w = h = 0;
        } else if (line.rfind("codec_type=", 0) == 0) {
            type = line.substr(11);
        } else if (line.rfind("width=", 0) == 0) {
            ToInt(line.substr(6), w);
        } else if (line.rfind("height=", 0) == 0) {
            ToInt(line.substr(7), h);
        } else if (line == "[/STREAM]") {
            if (type == "video") {
                if (s.Video++ == 0) {
                    s.Width = w;
                    s.Height = h;
                }
            } else if (type == "audio") {
                ++s.Audio;
            }
        }
    }
    return true;
}

std::vector<std::string> PlayerArgs(const TOptions& o) {
    std::vector<std::string> a = {"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit"};
    if (o.Audio >= 0)
        a.insert(a.end(), {"-ast", "a:" + std::to_string(o.Audio)});
    else
        a.push_back("-an");
    if (o.Video >= 0) {
        a.insert(a.end(),
                 {"-vst", "v:" + std::to_string(o.Video), "-left", std::to_string(o.Left), "-top",
                  std::to_string(o.Top), "-x", std::to_string(o.Width), "-y", std::to_string(o.Height)});
        if (o.FullScreen) a.push_back("-fs");
        if (!o.Frame) a.push_back("-noborder");
    } else {
        a.insert(a.end(), {"-vn", "-nodisp"});
    }
    a.push_back(AsFileUrl(o.File));
    return a;
}

// Stops the player's whole group: politely, then for good.
void StopGroup(pid_t pid) {
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL); // anything it left behind in its group
            return;
        }
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    WaitExit(pid);
}

// Plays until the player ends or "stop" (or the end of input) arrives.
int Play(const TOptions& o) {
    int err = 0;
    const pid_t pid = Spawn(PlayerArgs(o), -1, err);
    if (pid < 0) {
        std::fprintf(stderr, "lumacue-mediaplayer: cannot run ffplay: %s\n", std::strerror(err));
        return 127;
    }
    std::string input;
    bool inputOpen = true;
    for (;;) {
        int status;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pollfd pfd{0, POLLIN, 0};
        if (::poll(&pfd, inputOpen ? 1 : 0, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            input.append(buf, size_t(n));
            if (input.find("stop") == std::string::npos) {
                if (input.size() > 64) input.erase(0, input.size() - 8);
                continue;
            }
        }
        inputOpen = false;
        StopGroup(pid);
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A console that went away closes our input, which stops the player; writing to it must not
    // end us first and leave the player running.
    ::signal(SIGPIPE, SIG_IGN);
    TOptions o;
    if (!ParseArgs(argc, argv, o)) {
        std::fprintf(stderr, "usage: lumacue-mediaplayer -i FILE -ast N -vst N [-size L,T,W,H,FS,FRAME]\n");
        return 2;
    }
    TStreams s;
    if (!Probe(o.File, s)) {
        std::fprintf(stderr, "lumacue-mediaplayer: cannot read %s\n", o.File.c_str());
        return 1;
    }
    std::printf("-streams %d %d\n", s.Video, s.Audio);
    std::fflush(stdout);
    if (o.Audio < 0 && o.Video < 0) {
        std::printf("-size 0 0 %d %d 0\n", s.Width, s.Height);
        return 0;
    }
    const int rc = Play(o);
    std::printf("-size %d %d %d %d %d\n", o.Left, o.Top, o.Width, o.Height, o.FullScreen ? 1 : 0);
    std::fflush(stdout);
    return rc;
}
