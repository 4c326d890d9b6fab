// The media player against ffmpeg's own tools, on the programs' real loop: a clip made by ffmpeg
// is probed by us and by ffprobe, and played by a media event under a virtual display.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>

#include "platform/qt/QtLoop.h"
#include "scheduler/Events.Media.h"
#include "scheduler/FileExecuteService.h"
#include "scheduler/MediaPlayerPath.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"

using namespace scheduler;
using testsupport::Capture;
using testsupport::HaveProgram;
using testsupport::WaitFor;
namespace fs = std::filesystem;

namespace {

// Returns the build-configured player path; SetUp installs it as MediaPlayerFile, so media events
// start that program instead of the default one.
std::string PlayerFile() {
    return LUMACUE_MEDIA_PLAYER;
}

// The ffplay processes running on this machine.
int OurFfplays() {
    // pgrep -x matches the exact process name on the whole machine, not only this test's children,
    // so the tests compare a count taken before with one taken after and never expect an absolute
    // number.
    const std::string out = Capture("pgrep -x ffplay | wc -l");
    return std::atoi(out.c_str());
}

class MediaPlayerPeer : public ::testing::Test {
protected:
    // Runs once for the suite: ffmpeg builds a 3-second 320x240 clip at 25 fps with one video and
    // one sine audio stream. The space in "clip 1.mp4" checks that paths with spaces survive, and
    // the single quotes keep the path whole for the shell. Without ffmpeg no clip is made, and
    // SetUp then skips every test.
    static void SetUpTestSuite() {
        Dir = fs::path(::testing::TempDir()) / ("lumacue-peer-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
        Clip = (Dir / "clip 1.mp4").string();
        if (HaveProgram("ffmpeg"))
            testsupport::Run(
                "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
                "sine=frequency=440:duration=3 -c:v mpeg4 -c:a aac -shortest '" +
                Clip + "'");
    }
    static void TearDownTestSuite() { fs::remove_all(Dir); }
    void SetUp() override {
        if (!HaveProgram("ffprobe") || !HaveProgram("ffplay") || !fs::exists(Clip))
            GTEST_SKIP() << "ffmpeg, ffprobe or ffplay is missing (Debian package ffmpeg); peer test skipped";
        InstallFileExecuteService();
        FOld = MediaPlayerFile;
        MediaPlayerFile = PlayerFile;
    }
    void TearDown() override {
        // Puts the saved player path back, then waits up to 10 s for each released player to be
        // reaped.
        if (FOld) MediaPlayerFile = FOld;
        EXPECT_TRUE(WaitFor([] { return DroppedWatchers() == 0; }, 10000));
    }
    static inline fs::path Dir;
    static inline std::string Clip;
    platform::qt::TQtLoop Loop;
    decltype(MediaPlayerFile) FOld = MediaPlayerFile;
};

TEST_F(MediaPlayerPeer, ProbeAgreesWithFfprobe) {
    TMediaProbe ours;
    // Each stream count is checked against ffprobe, which prints one line per stream of the chosen
    // type, so wc -l gives the count.
    ASSERT_TRUE(ProbeMediaFile(Clip, ours));
    const auto count = [](const std::string& type) {
        return std::atoi(Capture("ffprobe -v error -select_streams " + type +
                                 " -show_entries stream=index -of csv=p=0 '" + Clip + "' | wc -l")
                             .c_str());
    };
    const std::string size =
        Capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x '" +
                Clip + "'");
    EXPECT_EQ(ours.VideoStreams, count("v"));
    EXPECT_EQ(ours.AudioStreams, count("a"));
    // Capture keeps ffprobe's trailing newline, so it is appended to our "WxH" before comparing.
    EXPECT_EQ(std::to_string(ours.Window.Width) + "x" + std::to_string(ours.Window.Height) + "\n", size);
    EXPECT_EQ(ours.VideoStreams, 1);

    TMediaProbe untouched;
    // A file that cannot be probed makes ProbeMediaFile return false and leaves the window at its
    // default value.
    EXPECT_FALSE(ProbeMediaFile((Dir / "missing.mp4").string(), untouched));
    EXPECT_EQ(untouched.Window, TVideoWindow{});
}

TEST_F(MediaPlayerPeer, EventPlaysAndStopLeavesNoPlayer) {
    // ffplay opens a window, so an X display must be present.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    TEventsLauncher L;
    auto* e = L.AddEvent<TEventMedia>();
    e->SetFileName(Clip);
    e->SetVideoStream(0);
    e->SetAudioStream(0);
    // Looping keeps the short clip playing until the stop below, so the rise in the ffplay count
    // cannot be missed.
    e->SetLoop(true);
    const int before = OurFfplays();
    e->Execute();
    ASSERT_NE(e->ExecutePipe(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return OurFfplays() > before; }, 10000));
    EXPECT_FALSE(e->ExecutePipe()->GetTerminated());
    // The pipe is cleared at once; the player ends afterwards, its watcher is dropped, and the
    // ffplay count falls back to its earlier value.
    e->StopExecution();
    EXPECT_EQ(e->ExecutePipe(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return DroppedWatchers() == 0; }, 10000));
    EXPECT_EQ(OurFfplays(), before);
}

} // namespace
