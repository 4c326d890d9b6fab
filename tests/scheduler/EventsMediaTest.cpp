/*
 * Checks the scheduler's media-playing and DMX show-launching events against fakes. A fake
 * executor records every player process started, with its command line, what it was told on
 * standard input and how it ended, while the fixture's loop moves a simulated local clock. Media
 * tests build a temporary folder of three small files plus an empty subfolder, swap the player
 * path for a fixed one, and drive events scheduled 08:00 to 09:00 through start, end notices and
 * the stop time. Show tests install the DMX output layer around each case and read back the calls
 * each fake output received.
 */
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "dmx/DMXOutput.h"
#include "scheduler/Events.LaunchShow.h"
#include "scheduler/MediaPlayerPath.h"
#include "tests/scheduler/FakeFileExecute.h"
#include "tests/scheduler/SchedulerFixture.h"
#include "tests/support/FakeDMXDelegate.h"

using namespace schedtest;
using platform::EncodeTime;
namespace fs = std::filesystem;

namespace {

// Replaces the player location so every expected command line can begin with the same fixed path.
std::string FakePlayer() {
    return "/opt/player/lumacue-mediaplayer";
}

class MediaEvent : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        // The old hook is saved before the swap so TearDown can restore it for later tests.
        FOldPlayer = MediaPlayerFile;
        MediaPlayerFile = FakePlayer;
        // The process id keeps concurrent test processes apart, and remove_all first clears
        // anything left by an earlier run.
        Dir = fs::path(::testing::TempDir()) / ("lumacue-media-" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        // "sub" is a directory, not a regular file: folder playback must skip it, and it serves as
        // the empty folder in NothingStartsWithoutFileStreamOrPlayer.
        fs::create_directories(Dir / "sub");
        // Created out of name order (c, a, b) so the tests can tell that folder playback sorts by
        // name.
        for (const char* f : {"c.mp4", "a.mp4", "b.mkv"})
            std::ofstream(Dir / f) << "x";
    }
    void TearDown() override {
        L.Clear();
        fs::remove_all(Dir);
        MediaPlayerFile = FOldPlayer;
        SchedulerTest::TearDown();
    }
    // Every day 08:00 to 09:00, audio stream 0.
    TEventMedia* Add(const std::string& file, bool folder, bool loop) {
        auto* e = L.AddEvent<TEventMedia>();
        e->SetFileName(file);
        e->SetAudioStream(0);
        e->SetFolder(folder);
        e->SetLoop(loop);
        e->Schedule().SetTimeOn(EncodeTime(8, 0));
        e->Schedule().SetTimeOff(EncodeTime(9, 0));
        return e;
    }
    // 07:59:59.500 plus 1000 ms lands at 08:00:00.500, so the on time is crossed exactly once
    // after the launcher becomes active.
    void StartAt0800() {
        Loop.SetLocalNow(Monday(7, 59, 59, 500));
        L.SetActive(true);
        Loop.Advance(1000);
    }
    // Ends the running player after Ms of play, lets the relaunch happen.
    void EndPlayer(int Ms = 5000) {
        // The final one-second advance fits the rule, checked in
        // PlayerThatEndsAtOnceIsRestartedAtMostOnceASecond, that a player is restarted at most
        // once a second.
        Loop.Advance(Ms);
        Exec.Last()->End(0);
        Loop.Advance(1000);
    }
    // Expected file lists compare against these full path strings.
    std::string F(const char* name) const { return (Dir / name).string(); }

    TFakeExecutor Exec;
    TEventsLauncher L;
    fs::path Dir;
    // decltype keeps the saved value the same type as the global hook.
    decltype(MediaPlayerFile) FOldPlayer = MediaPlayerFile;
};

// The name with spaces and quotes reaches the player as one unquoted argument, since the command
// line is a vector of strings.
TEST_F(MediaEvent, PlayerArguments) {
    auto* e = Add("/clips/a b \"c\".mp4", false, true);
    StartAt0800();
    ASSERT_EQ(Exec.Started.size(), 1u);
    EXPECT_EQ(Exec.Last()->Cmd, (TCommandLine{FakePlayer(), "-i", "/clips/a b \"c\".mp4", "-ast", "0", "-vst",
                                              "-1", "-size", "0,0,200,100,0,0"}));
    EXPECT_TRUE(e->Executing());

    // Negative coordinates pass through unchanged and the two flags are written as 1 or 0.
    e->SetVideoStream(2);
    e->SetAudioStream(-1);
    e->SetVideoWindow({-10, 20, 640, 480, true, true});
    EXPECT_EQ(
        PlayerCommandLine("f", e->GetAudioStream(), e->GetVideoStream(), e->GetVideoWindow()),
        (TCommandLine{FakePlayer(), "-i", "f", "-ast", "-1", "-vst", "2", "-size", "-10,20,640,480,1,1"}));
    // The probe command asks for no particular stream (-1 for both) and carries no -size.
    EXPECT_EQ(ProbeCommandLine("f"), (TCommandLine{FakePlayer(), "-i", "f", "-ast", "-1", "-vst", "-1"}));
}

// One start plus four ends: the fourth end follows c.mp4 and, without loop, starts nothing.
TEST_F(MediaEvent, FolderWithoutLoopPlaysEachFileOnce) {
    auto* e = Add(F("a.mp4"), true, false);
    StartAt0800();
    for (int i = 0; i < 4; ++i)
        EndPlayer();
    // Sorted by name, regular files only; after the last nothing more, though still executing.
    EXPECT_EQ(Exec.Files(), (std::vector<std::string>{F("a.mp4"), F("b.mkv"), F("c.mp4")}));
    EXPECT_TRUE(e->Executing());
    EXPECT_FALSE(e->Relaunching());
    // Only the stop time, not the end of the last file, clears Executing.
    Loop.SetLocalNow(Monday(8, 59, 59, 500));
    Loop.Advance(1000);
    EXPECT_FALSE(e->Executing());
    for (auto& p : Exec.Started)
        EXPECT_EQ(p->StdIn, ""); // all had ended: none is told to stop
}

// Though the named file is b.mkv, playback begins at a.mp4: one start plus four ends give a, b, c,
// a, b.
TEST_F(MediaEvent, FolderWithLoopStartsOverUntilTheStopTime) {
    auto* e = Add(F("b.mkv"), true, true);
    StartAt0800();
    for (int i = 0; i < 4; ++i)
        EndPlayer();
    EXPECT_EQ(Exec.Files(),
              (std::vector<std::string>{F("a.mp4"), F("b.mkv"), F("c.mp4"), F("a.mp4"), F("b.mkv")}));
    Loop.SetLocalNow(Monday(8, 59, 59, 500));
    Loop.Advance(1000);
    EXPECT_FALSE(e->Executing());
    EXPECT_EQ(e->ExecutePipe(), nullptr);
    // At the stop time only the fifth, still running player gets "stop" on its standard input, and
    // the pipe is dropped.
    EXPECT_EQ(Exec.Last()->StdIn, "stop"); // once, to the one that runs
    for (size_t i = 0; i + 1 < Exec.Started.size(); ++i)
        EXPECT_EQ(Exec.Started[i]->StdIn, "");
    // Its late "ended" notice finds the event stopped: nothing starts.
    Exec.Last()->End(0);
    Loop.Advance(5000);
    EXPECT_EQ(Exec.Started.size(), 5u);
}

// Without loop one start and two ends give 1 launch; with loop, 1 + 2 = 3.
TEST_F(MediaEvent, SingleFileRepeatsOnlyWithLoop) {
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop);
        // Each pass deactivates, drops the events and forgets earlier processes so the count
        // starts at zero.
        L.SetActive(false);
        L.Clear();
        Exec.Started.clear();
        Add(F("a.mp4"), false, loop);
        StartAt0800();
        EndPlayer();
        EndPlayer();
        EXPECT_EQ(Exec.Started.size(), loop ? 3u : 1u);
    }
}

TEST_F(MediaEvent, PlayerThatEndsAtOnceIsRestartedAtMostOnceASecond) {
    // Each fake process ends as soon as it starts, so restarts are bounded only by the
    // once-a-second limit: over 10 s that allows 10 or 11 launches.
    Exec.Template.EndAtOnce = true;
    Add(F("a.mp4"), false, true);
    StartAt0800();
    Loop.Advance(10000);
    EXPECT_GE(Exec.Started.size(), 10u);
    EXPECT_LE(Exec.Started.size(), 11u);
}

TEST_F(MediaEvent, OnlyTheCurrentPlayersEndCounts) {
    auto* e = Add(F("a.mp4"), true, true);
    StartAt0800();
    // A reference is kept so the first process can be made to report again after it has been
    // replaced.
    IPtr<TFakeProcess> first = Exec.Started[0];
    EndPlayer();
    ASSERT_EQ(Exec.Started.size(), 2u);
    // A second notice of the first player (or one of a dropped player) moves nothing on.
    first->Terminated = false;
    first->End(0);
    Loop.Advance(3000);
    EXPECT_EQ(Exec.Started.size(), 2u);
    // Index 1 is b.mkv in the sorted list, still the current file.
    EXPECT_EQ(e->FileCurrent(), 1);
}

// After one end b.mkv (index 1) plays; with b and c removed the next index 2 is past the one-entry
// list, so playback wraps to index 0.
TEST_F(MediaEvent, FolderThatShrankStartsAgainAtItsFirstFile) {
    auto* e = Add(F("a.mp4"), true, true);
    StartAt0800();
    EndPlayer(); // b.mkv plays, c.mp4 is next
    fs::remove(Dir / "c.mp4");
    fs::remove(Dir / "b.mkv");
    EndPlayer();
    EXPECT_EQ(Exec.Files().back(), F("a.mp4"));
    EXPECT_EQ(e->FileCurrent(), 0);
}

TEST_F(MediaEvent, NothingStartsWithoutFileStreamOrPlayer) {
    // Three cases that launch nothing: an empty name, no stream (audio -1 with video at its -1
    // default) and a folder holding no regular file.
    auto* noFile = Add("", false, true);
    auto* noStream = Add(F("a.mp4"), false, true);
    noStream->SetAudioStream(-1);
    auto* emptyFolder = Add((Dir / "sub" / "x.mp4").string(), true, true);
    StartAt0800();
    EXPECT_TRUE(Exec.Started.empty());
    EXPECT_TRUE(noFile->Executing() && noStream->Executing() && emptyFolder->Executing());

    // A player that cannot be started leaves the event executing, with no restarts.
    L.Clear();
    // A failed start is still recorded in Started, so the count of 1 shows one attempt and no
    // retry over the following 65 s.
    Exec.Template.FailToStart = true;
    auto* e = Add(F("a.mp4"), false, true);
    Loop.Advance(60000);
    Loop.SetLocalNow(Monday(8, 30));
    Loop.Advance(5000);
    EXPECT_EQ(Exec.Started.size(), 1u);
    EXPECT_TRUE(e->Executing());
    Loop.SetLocalNow(Monday(8, 59, 59, 500));
    Loop.Advance(1000);
    EXPECT_FALSE(e->Executing());
    // No process ran, so nothing is written to it at the stop time.
    EXPECT_EQ(Exec.Last()->StdIn, "");
}

// Stream indices are zero-based but shown one-based (V = 1 gives "video 2"), and a stream at -1 is
// left out of the text.
TEST_F(MediaEvent, Details) {
    auto* e = L.AddEvent<TEventMedia>();
    EXPECT_EQ(e->GetDetails(), "No file selected.");
    e->SetFileName("/clips/show/intro.mp4");
    EXPECT_EQ(e->GetDetails(), "Play file \"intro.mp4\" but no stream selected!");
    struct {
        int V, A;
        const char* Text;
    } const cases[] = {
        {1, 0, "Play file \"intro.mp4\" with video 2 and audio 1."},
        {-1, 0, "Play file \"intro.mp4\" with audio 1."},
        {0, -1, "Play file \"intro.mp4\" with video 1."},
    };
    for (const auto& c : cases) {
        e->SetVideoStream(c.V);
        e->SetAudioStream(c.A);
        EXPECT_EQ(e->GetDetails(), c.Text);
    }
}

// Fields may be split by spaces or commas with extra spaces around them; failures cover a missing
// or out-of-order size line, a missing count, a negative count, an overflowing number, a
// non-number and a size line with four numbers.
TEST_F(MediaEvent, ProbeOutput) {
    struct {
        std::vector<std::string> Lines;
        bool Ok;
        TMediaProbe Expected;
    } const cases[] = {
        {{"-streams 1 2", "-size 0 0 320 240 0"}, true, {1, 2, {0, 0, 320, 240, false, true}}},
        {{"-streams,0,1", "-size,10,20,30,40,1,0"}, true, {0, 1, {10, 20, 30, 40, true, true}}},
        {{"-streams  2  0 ", "-size -5, 6 , 7,8 , 0"}, true, {2, 0, {-5, 6, 7, 8, false, true}}},
        {{"-streams 1 2"}, false, {}},
        {{"-size 0 0 1 1 0", "-streams 1 1"}, false, {}},
        {{"-streams 1", "-size 0 0 1 1 0"}, false, {}},
        {{"-streams -1 2", "-size 0 0 1 1 0"}, false, {}},
        {{"-streams 99999999999 2", "-size 0 0 1 1 0"}, false, {}},
        {{"-streams 1 1", "-size 0 0 1 x 0"}, false, {}},
        {{"-streams 1 1", "-size 0 0 1 1"}, false, {}},
    };
    for (const auto& c : cases) {
        TMediaProbe r;
        // On success the parser fills five window values and keeps this flag (the sixth number, as
        // in "1,0", is ignored); on failure r must be left exactly as before.
        r.Window.ShowWindowFrame = true; // the frame choice is kept
        const TMediaProbe before = r;
        EXPECT_EQ(ParseProbeOutput(c.Lines, r), c.Ok) << c.Lines[0];
        const TMediaProbe& want = c.Ok ? c.Expected : before;
        EXPECT_EQ(r.VideoStreams, want.VideoStreams);
        EXPECT_EQ(r.AudioStreams, want.AudioStreams);
        EXPECT_EQ(r.Window, want.Window) << c.Lines[0];
    }
}

TEST_F(MediaEvent, ProbeRunsThePlayerAndGivesUpAfterTenSeconds) {
    TMediaProbe r;
    Exec.Template = {false, true, false, "-streams 1 1\r\n-size 0 0 320 240 0\r\n", 0};
    // The output is read line by line with CRLF endings.
    EXPECT_TRUE(ProbeMediaFile("/clips/a.mp4", r));
    EXPECT_EQ(Exec.Last()->Cmd, ProbeCommandLine("/clips/a.mp4"));
    EXPECT_EQ(r.Window.Width, 320);

    TMediaProbe untouched;
    // A non-zero exit code fails the probe, and failures leave the window unchanged.
    Exec.Template.Code = 1;
    EXPECT_FALSE(ProbeMediaFile("/clips/a.mp4", untouched));
    Exec.Template = {true, false, false, "", 0};
    EXPECT_FALSE(ProbeMediaFile("/clips/a.mp4", untouched));
    EXPECT_EQ(untouched.Window, TVideoWindow{});

    // A probe that never answers is ended after 10 s of the loop running in place.
    Exec.Template = {};
    const int64_t t0 = platform::Now();
    EXPECT_FALSE(ProbeMediaFile("/clips/a.mp4", untouched));
    EXPECT_EQ(platform::Now() - t0, ProbeTimeoutMs);
    EXPECT_TRUE(Exec.Last()->Killed);
}

TEST_F(MediaEvent, VideoWindowText) {
    TVideoWindow w;
    StringToVideoWindow("1,2,3,4,1,1", w);
    EXPECT_EQ(w, (TVideoWindow{1, 2, 3, 4, true, true}));
    EXPECT_EQ(VideoWindowToString(w), "1,2,3,4,1,1");
    TVideoWindow d;
    // "x" and the empty field keep Y = 0 and Width = 200, and the missing flags stay false.
    StringToVideoWindow("7,x,,9", d); // damaged parts keep their defaults
    EXPECT_EQ(d, (TVideoWindow{7, 0, 200, 9, false, false}));
    TVideoWindow e;
    StringToVideoWindow("", e);
    EXPECT_EQ(e, TVideoWindow{});
}

// --- Launch Show ----------------------------------------------------------------------------------

class ShowEvent : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        // Paired with FinalizeDMXOutput in TearDown so each test starts with a fresh output layer.
        dmx::InstallDMXInterfaces();
        dmx::InstallDMXOutput();
    }
    void TearDown() override {
        dmx::FinalizeDMXOutput();
        SchedulerTest::TearDown();
    }
};

TEST_F(ShowEvent, PlaysTheShowOnTheStorageOutputAndStopsIt) {
    testsupport::TFakeOutput plain("Plain");
    // Only this output is created with the extra flag, and it alone receives show calls below.
    testsupport::TFakeOutput px("PX", true);
    TEventsLauncher L;
    auto* e = L.AddEvent<TEventLaunchShow>();
    EXPECT_EQ(e->GetDetails(), "No device selected.");
    // Shows are stored zero-based, so show 3 is sent as PlayShow(2,0).
    e->SetShow(3 - 1); // the user's show 3
    e->SetHardwareID("hw:PX");
    EXPECT_EQ(e->GetDetails(), "Launch DMX show 3 with device PX (hw:PX)");
    e->Schedule().SetTimeOn(EncodeTime(20, 0));
    e->Schedule().SetTimeOff(EncodeTime(20, 30));
    Loop.SetLocalNow(Monday(19, 59, 59, 500));
    L.SetActive(true);
    Loop.Advance(1000);
    EXPECT_EQ(px.Delegate->Take(), std::vector<std::string>{"PlayShow(2,0)"});
    Loop.SetLocalNow(Monday(20, 29, 59, 500));
    Loop.Advance(1000);
    EXPECT_EQ(px.Delegate->Take(), std::vector<std::string>{"PlayMakeAction(paStop)"});
    EXPECT_TRUE(plain.Delegate->Take().empty());

    // An output without shows, or none with that identity, does nothing.
    for (const char* id : {"hw:Plain", "00:11:22:33:44:55"}) {
        e->SetHardwareID(id);
        EXPECT_EQ(e->GetDetails(), std::string("Launch DMX show 3 with undetected device ") + id);
        e->Execute();
        e->StopExecution();
        EXPECT_TRUE(plain.Delegate->Take().empty());
        EXPECT_TRUE(px.Delegate->Take().empty());
    }
}

TEST_F(ShowEvent, EditEntryPointsReachTheKinds) {
    TEventsLauncher L;
    std::vector<TEvent*> edited;
    // EditVaues dispatches to the hook installed for its event kind; with the hook set to null the
    // call does nothing.
    EditLaunchShowEvent = [&](TEventLaunchShow* e) { edited.push_back(e); };
    EditMediaEvent = [&](TEventMedia* e) { edited.push_back(e); };
    auto* s = L.AddEvent<TEventLaunchShow>();
    auto* m = L.AddEvent<TEventMedia>();
    s->EditVaues();
    m->EditVaues();
    EditLaunchShowEvent = nullptr;
    EditMediaEvent = nullptr;
    m->EditVaues(); // none installed: nothing
    EXPECT_EQ(edited, (std::vector<TEvent*>{s, m}));
}

} // namespace
