/*
 * Simulated event loop for tests, with its own millisecond counter as the clock. Post queues
 * callbacks under a lock, and ProcessMessages drains them on the caller's thread. Advance and
 * HandleMessage pick the earliest running timer (ties go to the lower sequence number), move the
 * counter to its due time, reschedule it one interval on and fire it, then drain posted work after
 * each firing. The wall clock is the counter offset from an anchor set by SetLocalNow or
 * SetUtcNow.
 */
#include "platform/testing/VirtualLoop.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/WallClock.h"

namespace platform::testing {

struct TVirtualLoop::Timer : ITimerImpl {
    TVirtualLoop& Loop;
    TTimer& Owner;
    bool Running = false;
    int Interval = 0;
    int64_t Due = 0;
    uint64_t Seq = 0;

    Timer(TVirtualLoop& l, TTimer& o) : Loop(l), Owner(o) { Loop.FTimers.push_back(this); }
    ~Timer() override { std::erase(Loop.FTimers, this); }
    void Start(int IntervalMs) override {
        Running = true;
        // Intervals below 1 ms become 1, so a repeating timer's due time always moves on and
        // Advance cannot keep firing it at one instant.
        Interval = std::max(IntervalMs, 1);
        Due = Loop.FNow + Interval;
        // Each start takes a fresh sequence number, so a restarted timer counts as started last
        // among timers due at the same moment.
        Seq = ++Loop.FSeq;
    }
    void Stop() override { Running = false; }
};

TVirtualLoop::TVirtualLoop() {
    SetLoopBackend(this);
}

TVirtualLoop::~TVirtualLoop() {
    SetLoopBackend(nullptr);
}

std::unique_ptr<ITimerImpl> TVirtualLoop::NewTimer(TTimer& Owner) {
    return std::make_unique<Timer>(*this, Owner);
}

void TVirtualLoop::Post(std::function<void()> Fn) {
    std::lock_guard lock(FPostLock);
    FPosted.push_back(std::move(Fn));
}

void TVirtualLoop::ProcessMessages() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(FPostLock);
            if (FPosted.empty()) return;
            // The callback is moved out and the lock released before it runs, so it may Post
            // again; that new work runs in this same drain.
            fn = std::move(FPosted.front());
            FPosted.pop_front();
        }
        fn();
    }
}

TVirtualLoop::Timer* TVirtualLoop::NextDue(int64_t Until) const {
    Timer* next = nullptr;
    for (Timer* t : FTimers)
        if (t->Running && t->Due <= Until &&
            (!next || t->Due < next->Due || (t->Due == next->Due && t->Seq < next->Seq)))
            next = t;
    return next;
}

void TVirtualLoop::FireTimer(Timer* T) {
    // A timer left overdue by Sleep fires at the current time, not earlier: due 100, clock 150, it
    // fires at 150 and is next due at 150 plus its interval.
    FNow = std::max(FNow, T->Due);
    T->Due = FNow + T->Interval;
    T->Seq = ++FSeq;
    T->Owner.Fire();
}

void TVirtualLoop::Advance(int64_t Ms) {
    const int64_t end = FNow + Ms;
    ProcessMessages();
    // The timer list may change while a timer fires, so the next one is looked up afresh.
    while (Timer* next = NextDue(end)) {
        FireTimer(next);
        ProcessMessages();
    }
    // Posted work that calls Sleep can push the clock past end, and max keeps it there.
    FNow = std::max(FNow, end);
}

void TVirtualLoop::HandleMessage() {
    {
        std::unique_lock lock(FPostLock);
        if (!FPosted.empty()) {
            lock.unlock();
            ProcessMessages();
            return;
        }
    }
    // INT64_MAX lets any running timer qualify, however far off, so the clock jumps straight to
    // it.
    Timer* next = NextDue(INT64_MAX);
    if (!next) throw std::logic_error("HandleMessage: nothing posted and no timer running");
    FireTimer(next);
    ProcessMessages();
}

void TVirtualLoop::Sleep(int Ms) {
    if (Ms > 0) FNow += Ms;
}

int TVirtualLoop::ActiveTimers() const {
    return int(std::count_if(FTimers.begin(), FTimers.end(), [](Timer* t) { return t->Running; }));
}

} // namespace platform::testing

namespace platform::testing {

double TVirtualLoop::LocalNow() {
    if (FUtc) return UnixMsToLocal(FUtcAtSet + (FNow - FNowAtSet));
    // Loop milliseconds become fractional days: 43200000 ms after the set adds 0.5.
    return FWallAtSet + double(FNow - FNowAtSet) / 86400000.0;
}

void TVirtualLoop::SetLocalNow(double ADateTime) {
    FUtc = false;
    FWallAtSet = ADateTime;
    FNowAtSet = FNow;
}

void TVirtualLoop::SetUtcNow(int64_t AUnixMs) {
    FUtc = true;
    FUtcAtSet = AUnixMs;
    FNowAtSet = FNow;
}

} // namespace platform::testing
