// Scheduled media events with the real process service and a fake player that records its runs.
// The schedule runs on virtual time; the player's processes run in real time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scheduler/FileExecuteService.h"
#include "scheduler/MediaPlayerPath.h"
#include "tests/scheduler/SchedulerFixture.h"
#include "tests/support/WaitFor.h"

using namespace schedtest;
using platform::EncodeTime;
using testsupport::WaitFor;
namespace fs = std::filesystem;

namespace {

std::string FakePlayerFile() {
    return LUMACUE_FAKE_PLAYER;
}

class MediaEndToEnd : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        InstallFileExecuteService();
        FOldPlayer = MediaPlayerFile;
        MediaPlayerFile = FakePlayerFile;
        Dir = fs::path(::testing::TempDir()) / ("lumacue-e2e-" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "runs");
        fs::create_directories(Dir / "clips");
        for (const char* f : {"b.mp4", "a.mp4"})
            std::ofstream(Dir / "clips" / f) << "x";
        ::setenv("LUMACUE_FAKE_PLAYER_DIR", (Dir / "runs").c_str(), 1);
    }
    void TearDown() override {
        L.Clear();
        EXPECT_TRUE(WaitFor([] { return DroppedWatchers() == 0; }));
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // no child left, not even a zombie
        ::unsetenv("LUMACUE_FAKE_PLAYER_MS");
        fs::remove_all(Dir);
        MediaPlayerFile = FOldPlayer;
        NewFileExecute = nullptr;
        SchedulerTest::TearDown();
    }
    TEventMedia* Add(const std::string& file, bool folder) {
        auto* e = L.AddEvent<TEventMedia>();
        e->SetFileName(file);
        e->SetAudioStream(0);
        e->SetFolder(folder);
        e->SetLoop(false);
        e->Schedule().SetTimeOn(EncodeTime(8, 0));
        e->Schedule().SetTimeOff(EncodeTime(9, 0));
        Loop.SetLocalNow(Monday(7, 59, 59, 500));
        L.SetActive(true);
        Loop.Advance(1000);
        return e;
    }
    // The recorded runs, oldest first: each one's arguments and, once it ended, its input.
    struct TRun {
        std::vector<std::string> Args;
        std::string StdIn;
        bool Ended = false;
    };
    std::vector<TRun> Runs() const {
        std::vector<std::pair<fs::file_time_type, fs::path>> files;
        for (auto& f : fs::directory_iterator(Dir / "runs"))
            if (f.path().extension() == ".args") files.emplace_back(fs::last_write_time(f.path()), f.path());
        std::sort(files.begin(), files.end());
        std::vector<TRun> runs;
        for (auto& [t, p] : files) {
            TRun r;
            std::ifstream in(p);
            for (std::string line; std::getline(in, line);)
                r.Args.push_back(line);
            auto stdinFile = p;
            stdinFile.replace_extension(".stdin");
            if (std::ifstream s(stdinFile); s) {
                std::stringstream ss;
                ss << s.rdbuf();
                r.StdIn = ss.str();
                r.Ended = true;
            }
            runs.push_back(r);
        }
        return runs;
    }
    TEventsLauncher L;
    fs::path Dir;
    decltype(MediaPlayerFile) FOldPlayer = MediaPlayerFile;
};

TEST_F(MediaEndToEnd, FolderPlaysEachFileWithItsArguments) {
    ::setenv("LUMACUE_FAKE_PLAYER_MS", "100", 1);
    auto* e = Add((Dir / "clips" / "b.mp4").string(), true);
    // Each run ends by itself; virtual time moves on so that the next one is launched.
    ASSERT_TRUE(WaitFor([&] {
        Loop.Advance(100);
        auto r = Runs();
        return r.size() == 2 && r[1].Ended && e->ExecutePipe() && e->ExecutePipe()->GetTerminated();
    }));
    testsupport::Pump(200);
    Loop.Advance(5000);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    const std::string a = (Dir / "clips" / "a.mp4").string(), b = (Dir / "clips" / "b.mp4").string();
    EXPECT_EQ(runs[0].Args,
              (std::vector<std::string>{"-i", a, "-ast", "0", "-vst", "-1", "-size", "0,0,200,100,0,0"}));
    EXPECT_EQ(runs[1].Args[1], b);
    Loop.SetLocalNow(Monday(8, 59, 59, 500));
    Loop.Advance(2000); // the ticks fall anywhere within a second by now
    EXPECT_FALSE(e->Executing());
    for (const auto& r : Runs())
        EXPECT_EQ(r.StdIn, ""); // both had ended: no "stop"
}

TEST_F(MediaEndToEnd, StopTimeTellsThePlayerToStop) {
    auto* e = Add((Dir / "clips" / "a.mp4").string(), false);
    ASSERT_TRUE(WaitFor([&] { return Runs().size() == 1; }));
    Loop.SetLocalNow(Monday(8, 59, 59, 500));
    Loop.Advance(2000); // the ticks fall anywhere within a second by now
    EXPECT_FALSE(e->Executing());
    EXPECT_EQ(e->ExecutePipe(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Runs()[0].Ended; }));
    EXPECT_EQ(Runs()[0].StdIn, "stop");
}

} // namespace
