// The controller's answers: values it holds within range and reports back, bulk changes in each
// report form, the edit operations on the memory, and the memory transfer.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/pxsim/Controller.h"

using namespace pxsim;

namespace {

std::vector<std::string> Lines(const std::vector<TMsg>& msgs) {
    std::vector<std::string> out;
    for (const auto& m : msgs)
        out.push_back(Describe(m));
    return out;
}

} // namespace

TEST(PxsimController, ChannelsAreRoundedHeldInRangeAndReported) {
    TController c({TReportMode::Channels, 10, 100});
    struct Case {
        int Channel;
        double Value;
        const char* Report; // nullptr: refused, nothing reported
    } cases[] = {
        {1, 128, "/dmx/ch/1 f 100"},   // clamped by --clamp
        {2, 2.5, "/dmx/ch/2 f 10"},    // rounds to 2, held at the low end
        {3, 50.5, "/dmx/ch/3 f 50"},   // halves to even
        {512, 60, "/dmx/ch/512 f 60"}, // the last channel
        {-1, 300, "/dmx/ch/-1 f 255"}, // the master: 0..255, not clamped
        {0, 7, "/dmx/ch/-1 f 7"},      // 0 is the master too
        {513, 5, nullptr},
        {-3, 5, nullptr},
        {4, std::nan(""), nullptr},
        {4, INFINITY, nullptr},
        {4, 1e300, nullptr},
    };
    for (const auto& k : cases) {
        TReplies r;
        c.SetChannel(k.Channel, k.Value, r);
        if (k.Report)
            EXPECT_EQ(Lines(r.Listeners), std::vector<std::string>{k.Report}) << k.Channel << " " << k.Value;
        else
            EXPECT_TRUE(r.Listeners.empty()) << k.Channel << " " << k.Value;
        EXPECT_TRUE(r.Requester.empty());
    }
    EXPECT_EQ(c.Channels()[0], 100);
    EXPECT_EQ(c.Master(), 7);
}

TEST(PxsimController, BulkChangesAreReportedInTheChosenForm) {
    {
        TController c({TReportMode::Channels});
        TReplies r;
        c.SetChannel(-2, 33, r); // every channel
        ASSERT_EQ(r.Listeners.size(), 512u);
        EXPECT_EQ(Describe(r.Listeners[511]), "/dmx/ch/512 f 33");
    }
    {
        TController c({TReportMode::Arrays});
        TReplies r;
        const uint8_t head[] = {1, 2, 3, 4, 5};
        c.SetUniverse(head, sizeof head, r);
        ASSERT_EQ(r.Listeners.size(), 2u);
        ASSERT_EQ(r.Listeners[0].Path, "/dmx/set/ch/array/1");
        ASSERT_EQ(r.Listeners[0].Args.size(), 64u);
        EXPECT_EQ(uint32_t(r.Listeners[0].Args[0].I), 0x01020304u); // first channel in the top byte
        EXPECT_EQ(uint32_t(r.Listeners[0].Args[1].I), 0x05000000u);
        EXPECT_EQ(r.Listeners[1].Path, "/dmx/set/ch/array/257");
    }
    {
        TController c({TReportMode::Blob, 0, 200});
        TReplies r;
        c.SetArray(509, {int32_t(0xFFFEFDFC), 0x7F7F7F7F}, r); // the second array lies past the end
        ASSERT_EQ(r.Listeners.size(), 1u);
        EXPECT_EQ(r.Listeners[0].Path, "/dmx/set/ch");
        const auto& b = r.Listeners[0].Args[0].B;
        ASSERT_EQ(b.size(), 512u);
        EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), (std::vector<uint8_t>{200, 200, 200, 200}));
        TReplies none;
        c.SetArray(0, {1}, none);
        c.SetArray(513, {1}, none);
        EXPECT_TRUE(none.Listeners.empty());
    }
}

TEST(PxsimController, AllFullAllZeroAndBlackOutShapeTheOutput) {
    TController c;
    TReplies r;
    c.SetAll(true, r);
    c.SetChannel(-1, 128, r);
    EXPECT_EQ(c.Output(0)[7], 128); // 255 * 128 / 255
    c.SetBlackOut(true, r);
    EXPECT_EQ(c.Output(0)[7], 0);
    EXPECT_EQ(Describe(r.Listeners.back()), "/dmx/set/black_out f 1");
    c.SetBlackOut(false, r);
    c.SetAll(false, r);
    EXPECT_EQ(c.Output(0)[7], 0);
}

TEST(PxsimController, RecordingAddingAndDeletingScenesOfAShow) {
    TController c;
    TReplies r;
    c.EditShow(4, r); // an empty show: nothing to open
    EXPECT_TRUE(c.Editing());
    EXPECT_EQ(c.EditingScene(), 0);
    c.SetChannel(1, 10, r);
    c.SetStand(1500, r);
    c.SetFade(-5, r); // times are held within 0 to an hour
    EXPECT_EQ(Describe(r.Listeners.back()), "/dmx/set/fade f 0");
    c.Record(r); // with no scene open REC takes a new one into the show
    const int first = c.EditingScene();
    ASSERT_NE(first, 0);
    EXPECT_EQ(c.Memory().Scene(first).Duration, 1500u);
    EXPECT_EQ(c.Memory().Scene(first).Data[0], 10);

    c.SetChannel(1, 20, r);
    c.AddScene(r);
    const int second = c.EditingScene();
    EXPECT_EQ(c.Memory().Next(first), second);
    c.EditStep(false, r); // back to the first: its channels come back
    EXPECT_EQ(c.EditingScene(), first);
    EXPECT_EQ(c.Channels()[0], 10);
    c.SetChannel(1, 30, r);
    c.AddScene(r); // right after the first, before the second
    const int middle = c.EditingScene();
    EXPECT_EQ(c.Memory().Next(first), middle);
    EXPECT_EQ(c.Memory().Next(middle), second);

    r = {};
    c.DeleteScene(r); // opens the next
    EXPECT_EQ(c.EditingScene(), second);
    EXPECT_EQ(c.Channels()[0], 20);
    EXPECT_EQ(Describe(r.Listeners.back()), "/dmx/set/fade f 0");
    EXPECT_EQ(Describe(r.Listeners[r.Listeners.size() - 3]), "/dmx/edit/scene i " + std::to_string(second));
    EXPECT_EQ(c.Memory().Count(4), 2);

    c.DeleteShow(r);
    EXPECT_EQ(c.Memory().Count(4), 0);
    EXPECT_EQ(c.EditingScene(), 0);
    c.LeaveEditMode(r);
    EXPECT_FALSE(c.Editing());
    EXPECT_EQ(c.EditingShow(), 0);
}

TEST(PxsimController, RecordingIntoAChosenFreeSceneAndLiveEditing) {
    TController c;
    TReplies r;
    c.EditScene(42, r); // free, outside any show: a scene of its own once recorded
    c.SetChannel(3, 99, r);
    c.Record(r);
    ASSERT_TRUE(c.Memory().Used(42));
    EXPECT_EQ(c.Memory().Scene(42).Show, 0);
    EXPECT_EQ(c.Memory().Scene(42).Data[2], 99);

    c.SetLive(true, r);
    c.SetChannel(3, 7, r); // live: straight into the open scene
    c.SetStand(250, r);
    EXPECT_EQ(c.Memory().Scene(42).Data[2], 7);
    EXPECT_EQ(c.Memory().Scene(42).Duration, 250u);
    c.SetLive(false, r);
    c.SetChannel(3, 8, r);
    EXPECT_EQ(c.Memory().Scene(42).Data[2], 7);

    c.EditShow(2, r);
    c.EditScene(43, r); // a free scene while show 2 is open joins show 2 on REC
    c.Record(r);
    EXPECT_EQ(c.Memory().First(2), 43);
    TReplies ignored;
    c.EditScene(101, ignored);
    c.EditShow(-1, ignored);
    EXPECT_TRUE(ignored.Listeners.empty());
}

TEST(PxsimController, EditingStopsPlaybackAndClearingEmptiesTheMemory) {
    TController c;
    c.Memory().Seed(2);
    TReplies r;
    c.PlayShow(1, false, 0, r);
    EXPECT_EQ(Describe(r.Listeners.back()), "/dmx/play/show/scene i 1");
    r = {};
    c.EditShow(3, r);
    EXPECT_EQ(Describe(r.Listeners.front()), "/dmx/play/show/scene i 0");
    EXPECT_EQ(c.Player().Scene(), 0);
    c.ClearMemory(r);
    EXPECT_EQ(c.Memory().FreeScene(), 1);
    EXPECT_EQ(c.Memory().Count(1), 0);
}

TEST(PxsimController, MemoryTransferAnswersTheRequesterAndASetLikeAGet) {
    TController c;
    c.Memory().Seed(1);
    TReplies r;
    c.GetShowsInfo(r);
    ASSERT_EQ(r.Requester.size(), 1u);
    EXPECT_TRUE(r.Listeners.empty());
    EXPECT_EQ(r.Requester[0].Args[0].B.size(), 100u);
    EXPECT_EQ(r.Requester[0].Args[0].B[99], 100);

    r = {};
    const uint8_t table[] = {5, 6};
    c.SetShowsInfo(table, sizeof table, r); // a short table: the rest is 0
    EXPECT_EQ(c.Memory().Shows[0], 5);
    EXPECT_EQ(c.Memory().Shows[2], 0);
    EXPECT_EQ(r.Requester[0].Path, "/dmx/edit/showsInfo");

    r = {};
    TScene s;
    s.Used = 1;
    s.Show = 9;
    s.Duration = 4000000000u;
    s.Data[511] = 77;
    c.SetSceneInfo(99, s, r);
    ASSERT_EQ(r.Requester.size(), 1u);
    const auto& a = r.Requester[0].Args;
    EXPECT_EQ(Describe(r.Requester[0]), "/dmx/edit/sceneInfo i 99 i 1 i 0 i 0 i 9 i -294967296 i 0 b[512]");
    EXPECT_EQ(a[7].B[511], 77);
    r = {};
    c.GetSceneInfo(100, r);
    c.GetSceneInfo(-1, r);
    c.SetSceneInfo(100, s, r);
    EXPECT_TRUE(r.Requester.empty());
}

TEST(PxsimController, TheWholeStateOfANewListener) {
    TController c({TReportMode::Blob});
    std::vector<TMsg> state;
    c.WholeState(state);
    EXPECT_EQ(Lines(state),
              (std::vector<std::string>{"/dmx/ch/-1 f 255", "/dmx/set/ch b[512]", "/dmx/set/black_out f 0",
                                        "/dmx/play/show/speed f 1", "/dmx/play/show/scene i 0",
                                        "/dmx/edit/goLive f 0", "/dmx/edit/show i 0", "/dmx/edit/scene i 0",
                                        "/dmx/set/stand f 1000", "/dmx/set/fade f 500"}));
}

TEST(PxsimController, APlayingShowReportsTheChannelsOfEachSceneWhenAskedTo) {
    for (bool asked : {false, true}) {
        TControllerOptions options;
        options.ReportPlaying = asked;
        TController c(options);
        c.Memory().Seed(2); // show 1: scenes 1 and 2, a wash of 16 (then 20) with their own channel at 255
        TReplies r;
        c.SetChannel(3, 16, r); // already heard of: not reported again
        r = {};
        c.PlayShow(1, false, 0, r);
        std::vector<std::string> lines = Lines(r.Listeners);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "/dmx/play/show/scene i 1");
        if (!asked) {
            EXPECT_EQ(lines.size(), 1u);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u + 511);
        EXPECT_EQ(lines[1], "/dmx/ch/1 f 255");
        EXPECT_EQ(lines[2], "/dmx/ch/2 f 16");
        EXPECT_EQ(lines[3], "/dmx/ch/4 f 16");

        r = {};
        c.Tick(300, r); // scene 2: a wash of 20, its own channel the second
        lines = Lines(r.Listeners);
        EXPECT_EQ(lines.front(), "/dmx/play/show/scene i 2");
        EXPECT_EQ(lines.size(), 1u + 512);

        r = {};
        c.Stop(r); // back to what the controller holds
        lines = Lines(r.Listeners);
        EXPECT_EQ(lines.front(), "/dmx/play/show/scene i 0");
        ASSERT_EQ(lines.size(), 1u + 512);
        EXPECT_EQ(lines[3], "/dmx/ch/3 f 16");
        EXPECT_EQ(lines[4], "/dmx/ch/4 f 0");
    }
}
