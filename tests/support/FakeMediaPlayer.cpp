// Stands in for lumacue-mediaplayer in tests. Each run records its arguments and what it read on
// standard input in $LUMACUE_FAKE_PLAYER_DIR (run-<pid>.args, one per line; run-<pid>.stdin).
// A probe (-ast -1 -vst -1) answers "-streams 1 1" ($LUMACUE_FAKE_PLAYER_STREAMS in place of
// "1 1" when set) and "-size 0 0 320 240 0"; a playback prints "-streams 1 1", then ends on "stop", at the
// end of its input, or after $LUMACUE_FAKE_PLAYER_MS milliseconds (default: never), and prints "-size 1 2 3 4
// 0".
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* dir = std::getenv("LUMACUE_FAKE_PLAYER_DIR");
    if (!dir) return 2;
    const std::string base = std::string(dir) + "/run-" + std::to_string(::getpid());
    {
        std::ofstream args(base + ".args.tmp");
        for (int i = 1; i < argc; ++i)
            args << argv[i] << "\n";
    }
    std::rename((base + ".args.tmp").c_str(), (base + ".args").c_str());
    bool probe = argc == 7 && std::string(argv[4]) == "-1" && std::string(argv[6]) == "-1";
    const char* streams = std::getenv("LUMACUE_FAKE_PLAYER_STREAMS");
    std::printf("-streams %s\n", probe && streams ? streams : "1 1");
    std::fflush(stdout);
    if (probe) {
        std::printf("-size 0 0 320 240 0\n");
        return 0;
    }
    const char* ms = std::getenv("LUMACUE_FAKE_PLAYER_MS");
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms ? std::atoi(ms) : 1 << 30);
    std::string input;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<long long>(left.count(), 100))) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;
        input.append(buf, size_t(n));
        if (input.find("stop") != std::string::npos) break;
    }
    std::ofstream(base + ".stdin") << input;
    std::printf("-size 1 2 3 4 0\n");
    return 0;
}
