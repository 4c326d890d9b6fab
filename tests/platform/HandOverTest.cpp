// The hand-over from an edge thread to the main thread, on virtual time.
#include "platform/HandOver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ErrorBoundary.h"
#include "platform/testing/VirtualLoop.h"

using namespace platform;
using platform::testing::TVirtualLoop;

namespace {

struct HandOverTest : ::testing::Test {
    TVirtualLoop Loop;
    std::vector<int> Got;
    std::vector<std::thread::id> On;
    THandOver<int> Hand{4, [this](int& v) {
                            Got.push_back(v);
                            On.push_back(std::this_thread::get_id());
                        }};
};

} // namespace

TEST_F(HandOverTest, AnotherThreadsItemsArriveInOrderOnTheMainLoop) {
    std::thread edge([s = Hand.Sender()] {
        for (int i = 1; i <= 4; ++i)
            EXPECT_TRUE(s.Put(i));
    });
    edge.join();
    EXPECT_TRUE(Got.empty()); // nothing reaches the main thread until its loop runs
    EXPECT_EQ(Hand.Waiting(), 4u);
    Loop.Advance(0);
    EXPECT_EQ(Got, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(On, std::vector<std::thread::id>(4, std::this_thread::get_id()));
    EXPECT_EQ(Hand.Waiting(), 0u);
}

TEST_F(HandOverTest, AFullQueueRefusesTheNewestUntilTheLoopHasDrainedIt) {
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(Hand.Put(i));
    EXPECT_FALSE(Hand.Put(5));
    Loop.Advance(0);
    EXPECT_TRUE(Hand.Put(6));
    Loop.Advance(0);
    EXPECT_EQ(Got, (std::vector<int>{1, 2, 3, 4, 6}));
}

TEST_F(HandOverTest, AnErrorGoesToTheBoundaryAndTheNextItemStillArrives) {
    std::vector<std::string> errors;
    SetExceptionHandler([&](std::exception_ptr e) { errors.push_back(ExceptionText(e)); });
    THandOver<int> failing(8, [&](int& v) {
        if (v == 2) throw std::runtime_error("two");
        Got.push_back(v);
    });
    for (int i = 1; i <= 3; ++i)
        failing.Put(i);
    Loop.Advance(0);
    SetExceptionHandler(nullptr);
    EXPECT_EQ(Got, (std::vector<int>{1, 3}));
    EXPECT_EQ(errors, std::vector<std::string>{"two"});
}

// A delivery that runs the loop in place (a wait) sees the items behind it arrive first, in order.
TEST_F(HandOverTest, ADeliveryThatWaitsKeepsTheOrder) {
    THandOver<int>* self = nullptr;
    THandOver<int> waiting(8, [&](int& v) {
        Got.push_back(v);
        if (v == 1) {
            self->Put(3);
            ProcessMessages();
        }
    });
    self = &waiting;
    waiting.Put(1);
    waiting.Put(2);
    Loop.Advance(0);
    EXPECT_EQ(Got, (std::vector<int>{1, 2, 3}));
}

TEST_F(HandOverTest, NothingArrivesAfterTheHandOverHasGone) {
    auto hand = std::make_unique<THandOver<int>>(8, [&](int& v) { Got.push_back(v); });
    auto sender = hand->Sender();
    EXPECT_TRUE(sender.Put(1));
    hand.reset();
    EXPECT_FALSE(sender.Put(2)); // the thread learns that nobody takes its items any more
    Loop.Advance(0);
    EXPECT_TRUE(Got.empty());

    // Nor the rest of a drain when a delivery ends its own hand-over.
    hand = std::make_unique<THandOver<int>>(8, [&](int& v) {
        Got.push_back(v);
        hand.reset();
    });
    hand->Put(1);
    hand->Put(2);
    Loop.Advance(0);
    EXPECT_EQ(Got, std::vector<int>{1});
}

// A thread may put before the main loop runs at all: nothing escapes it, and nothing is lost.
TEST(HandOver, ItemsPutBeforeAnyLoopArriveOnceThereIsOne) {
    std::vector<int> got;
    THandOver<int> hand(8, [&](int& v) { got.push_back(v); });
    std::thread([s = hand.Sender()] { EXPECT_TRUE(s.Put(1)); }).join();
    TVirtualLoop loop;
    EXPECT_TRUE(hand.Put(2));
    loop.Advance(0);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}
