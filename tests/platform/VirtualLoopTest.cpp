/*
 * Checks the virtual-time loop that the other tests run on. Timers fire at their due times only
 * when Advance, HandleMessage or RunLoopUntil moves the clock. Work posted from any thread waits
 * until the loop runs, and a callback that raises goes to the error boundary without stopping the
 * loop. Now reads the virtual clock, which starts at 0.
 */
#include "platform/testing/VirtualLoop.h"

#include "platform/ErrorBoundary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::TVirtualLoop;

TEST(VirtualLoop, TimersFireInOrderOfDueTime) {
    TVirtualLoop loop;
    std::vector<std::string> log;
    TTimer fast(10), slow(25);
    fast.OnTimer = [&] { log.push_back("fast@" + std::to_string(Now())); };
    slow.OnTimer = [&] { log.push_back("slow@" + std::to_string(Now())); };
    fast.SetEnabled(true);
    slow.SetEnabled(true);
    loop.Advance(30);
    // With periods of 10 and 25 over 30 ms, the due times are 10, 20, 25 and 30, and they fire in
    // that merged order.
    EXPECT_EQ(log, (std::vector<std::string>{"fast@10", "fast@20", "slow@25", "fast@30"}));
    EXPECT_EQ(Now(), 30);
}

TEST(VirtualLoop, TimerThatStopsItselfFiresOnceAndRestartsFromNow) {
    TVirtualLoop loop;
    int fired = 0;
    TTimer t(10);
    t.OnTimer = [&] {
        ++fired;
        t.SetEnabled(false);
    };
    t.SetEnabled(true);
    loop.Advance(9);
    EXPECT_EQ(fired, 0);
    // Disabling the timer inside its own callback stops it: advancing to 59 fires it once, not
    // five times.
    loop.Advance(50);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(loop.ActiveTimers(), 0);
    t.SetEnabled(true); // counts from now (59), not from the old due time
    loop.Advance(9);
    EXPECT_EQ(fired, 1);
    loop.Advance(1);
    EXPECT_EQ(fired, 2);
}

TEST(VirtualLoop, TimerDestroyedByAnotherTimerDoesNotFire) {
    TVirtualLoop loop;
    auto victim = std::make_unique<TTimer>(20);
    int victimFired = 0;
    victim->OnTimer = [&] { ++victimFired; };
    victim->SetEnabled(true);
    TTimer killer(20);
    killer.OnTimer = [&] { victim.reset(); };
    killer.SetEnabled(true);
    // Both fall due at 20; the victim started first and fires once, then goes.
    loop.Advance(100);
    EXPECT_EQ(victimFired, 1);
}

TEST(VirtualLoop, WorkPostedFromAnotherThreadRunsOnTheLoop) {
    TVirtualLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] { Post([&] { ranOn = std::this_thread::get_id(); }); });
    worker.join();
    // Posted work never runs on the posting thread; ranOn keeps its default value until the loop
    // processes the work.
    EXPECT_EQ(ranOn, std::thread::id());
    ProcessMessages();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(VirtualLoop, HandleMessageRunsPostedWorkFirstThenJumpsToTheNextTimer) {
    TVirtualLoop loop;
    TTimer t(250);
    int fired = 0;
    t.OnTimer = [&] { ++fired; };
    t.SetEnabled(true);
    bool posted = false;
    Post([&] { posted = true; });
    // Posted work counts as ready, so the first HandleMessage runs it without moving the clock;
    // the second finds only the timer and jumps straight to 250.
    HandleMessage();
    EXPECT_TRUE(posted);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(Now(), 0);
    HandleMessage();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(Now(), 250);
    t.SetEnabled(false);
    EXPECT_THROW(HandleMessage(), std::logic_error) << "nothing could ever become ready";
}

TEST(VirtualLoop, SleepMovesTheClockWithoutFiring) {
    TVirtualLoop loop;
    TTimer t(10);
    int fired = 0;
    t.OnTimer = [&] { ++fired; };
    t.SetEnabled(true);
    // Sleep passes 35 ms without firing, so the missed due times 10, 20 and 30 collapse into one
    // late firing, and the next one falls at 45.
    Sleep(35);
    EXPECT_EQ(Now(), 35);
    EXPECT_EQ(fired, 0);
    loop.Advance(0); // the overdue timer fires once, late, and counts on from then
    EXPECT_EQ(fired, 1);
    loop.Advance(9);
    EXPECT_EQ(fired, 1);
    loop.Advance(1);
    EXPECT_EQ(fired, 2);
}

TEST(VirtualLoop, AnInPlaceWaitEndsWhenItsConditionHoldsOrAtItsLimit) {
    TVirtualLoop loop;
    bool flag = false;
    TTimer sets(300);
    sets.OnTimer = [&] { flag = true; };
    sets.SetEnabled(true);
    // The limit is in virtual ms: at 200 the flag is still false, so the call returns false with
    // the clock at the limit.
    EXPECT_FALSE(RunLoopUntil([&] { return flag; }, 200));
    EXPECT_EQ(Now(), 200);
    EXPECT_TRUE(RunLoopUntil([&] { return flag; }, 1000));
    EXPECT_EQ(Now(), 300);
    EXPECT_TRUE(RunLoopUntil([&] { return flag; }, 1000)); // holds already: no time passes
    EXPECT_EQ(Now(), 300);
}

TEST(VirtualLoop, CallbacksThatRaiseReachTheErrorBoundaryAndTheLoopGoesOn) {
    TVirtualLoop loop;
    std::vector<std::string> errors;
    SetExceptionHandler([&](std::exception_ptr e) { errors.push_back(ExceptionText(e)); });
    TTimer t(10);
    int fired = 0;
    t.OnTimer = [&] {
        ++fired;
        throw std::runtime_error("timer failed");
    };
    t.SetEnabled(true);
    Post([] { throw std::runtime_error("posted failed"); });
    bool later = false;
    Post([&] { later = true; });
    loop.Advance(20);
    SetExceptionHandler(nullptr);
    EXPECT_EQ(fired, 2) << "a raising timer keeps running";
    EXPECT_TRUE(later);
    // Posted work runs before the first timer at 10, so its error comes first; the timer then
    // raises at 10 and at 20 and keeps its period.
    EXPECT_EQ(errors, (std::vector<std::string>{"posted failed", "timer failed", "timer failed"}));
}
