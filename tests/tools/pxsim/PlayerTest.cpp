// Playback on a clock the test moves: fades, stands, speed, stop-and-go, and memories whose times
// or links would stall or spin a careless player.
#include <gtest/gtest.h>

#include "tools/pxsim/Player.h"

using namespace pxsim;

namespace {

struct PxsimPlayer : ::testing::Test {
    TShowMemory Memory;
    TPlayer Player{Memory};
    TFrame Dark{};

    // A show of three scenes: scene k (1..3) holds channel 1 at k * 60, fades in 100 ms and
    // stands 200 ms.
    void SetUp() override {
        for (int k = 1; k <= 3; ++k) {
            const int s = Memory.Insert(2, 0);
            Memory.Scene(s).Fade_duration = 100;
            Memory.Scene(s).Duration = 200;
            Memory.Scene(s).Data[0] = uint8_t(k * 60);
        }
    }
};

} // namespace

TEST_F(PxsimPlayer, AShowRunsThroughItsScenesAndStartsOver) {
    ASSERT_TRUE(Player.PlayShow(2, false, 1000, Dark));
    EXPECT_EQ(Player.Scene(), 1);
    EXPECT_EQ(Player.NextDeadline(), 1300);
    EXPECT_EQ(Player.Output(1050)[0], 30); // half way into 60
    EXPECT_EQ(Player.Output(1200)[0], 60);
    EXPECT_FALSE(Player.Tick(1299));
    EXPECT_TRUE(Player.Tick(1300));
    EXPECT_EQ(Player.Scene(), 2);
    EXPECT_EQ(Player.Output(1350)[0], 90); // from 60 half way to 120
    EXPECT_TRUE(Player.Tick(1600));
    EXPECT_EQ(Player.Scene(), 3);
    EXPECT_TRUE(Player.Tick(1900));
    EXPECT_EQ(Player.Scene(), 1);           // after the last, the first again
    EXPECT_EQ(Player.Output(1950)[0], 120); // from 180 half way down to 60
}

TEST_F(PxsimPlayer, SpeedStretchesTheTimesAndKeepsTheProgress) {
    Player.PlayShow(2, false, 0, Dark);
    EXPECT_TRUE(Player.SetSpeed(2, 150)); // half of the scene done
    EXPECT_EQ(Player.NextDeadline(), 450);
    EXPECT_TRUE(Player.SetSpeed(100, 150));
    EXPECT_EQ(Player.Speed(), TPlayer::MaxSpeed);
    EXPECT_TRUE(Player.SetSpeed(0, 150));
    EXPECT_EQ(Player.Speed(), TPlayer::MinSpeed);
    EXPECT_FALSE(Player.SetSpeed(std::numeric_limits<float>::quiet_NaN(), 150));
    EXPECT_EQ(Player.Speed(), TPlayer::MinSpeed);
}

TEST_F(PxsimPlayer, StopAndGoHoldsUntilToldAndWrapsBothWays) {
    Player.PlayShow(2, true, 0, Dark);
    EXPECT_EQ(Player.NextDeadline(), TPlayer::Never);
    EXPECT_FALSE(Player.Tick(100000));
    EXPECT_EQ(Player.Scene(), 1);
    EXPECT_TRUE(Player.Step(false, 10)); // before the first: the last
    EXPECT_EQ(Player.Scene(), 3);
    EXPECT_TRUE(Player.Step(true, 20));
    EXPECT_EQ(Player.Scene(), 1);
    EXPECT_TRUE(Player.Step(true, 30));
    EXPECT_EQ(Player.Scene(), 2);
    EXPECT_TRUE(Player.Stop());
    EXPECT_FALSE(Player.Step(true, 40)); // nothing plays
    EXPECT_FALSE(Player.Stop());
}

TEST_F(PxsimPlayer, EmptyShowsAndFreeScenesPlayNothing) {
    EXPECT_FALSE(Player.PlayShow(9, false, 0, Dark));
    EXPECT_EQ(Player.Scene(), 0);
    EXPECT_FALSE(Player.PlayScene(50, 0, Dark));
    EXPECT_TRUE(Player.PlayScene(2, 0, Dark)); // a scene alone holds
    EXPECT_EQ(Player.Show(), 0);
    EXPECT_EQ(Player.NextDeadline(), TPlayer::Never);
    EXPECT_EQ(Player.Output(100)[0], 120);
}

TEST_F(PxsimPlayer, ZeroTimesStepAtTheShortestStepAndALongSleepDoesNotReplayEverything) {
    for (auto& s : Memory.Scenes)
        s.Duration = s.Fade_duration = 0;
    Player.PlayShow(2, false, 0, Dark);
    EXPECT_EQ(Player.NextDeadline(), TPlayer::MinStepMs);
    EXPECT_TRUE(Player.Tick(1e9)); // returns at once
    EXPECT_GT(Player.NextDeadline(), 1e9);
}

TEST_F(PxsimPlayer, AShowEmptiedWhilePlayingStops) {
    Player.PlayShow(2, false, 0, Dark);
    Memory.ClearShow(2);
    EXPECT_TRUE(Player.Tick(1000));
    EXPECT_EQ(Player.Scene(), 0);
    EXPECT_EQ(Player.NextDeadline(), TPlayer::Never);
}
