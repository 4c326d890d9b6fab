#include "platform/testing/ManualWorkerClock.h"

#include <algorithm>
#include <chrono>

namespace platform::testing {

TManualWorkerClock::TManualWorkerClock() {
    SetWorkerClock(this);
}

TManualWorkerClock::~TManualWorkerClock() {
    SetWorkerClock(nullptr);
}

void TManualWorkerClock::SetBlocked(TWaiter& W, bool AValue) {
    {
        std::lock_guard g(FLock);
        W.Blocked = AValue;
    }
    FChanged.notify_all();
}

bool TManualWorkerClock::WaitUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                                   std::optional<int64_t> ADeadline, const std::function<bool()>& APred) {
    auto me = std::make_shared<TWaiter>(TWaiter{&ACond, ALock.mutex()});
    {
        std::lock_guard g(FLock);
        FWaiters.push_back(me);
    }
    // Blocked is set while ALock is held, before the wait releases it: whoever changes what APred
    // reads takes ALock first, and so can only wake us (through Notify) after this point.
    while (!APred() && (!ADeadline || FNow.load() < *ADeadline)) {
        SetBlocked(*me, true);
        ACond.wait(ALock);
    }
    {
        std::unique_lock g(FLock);
        FWaiters.erase(std::find(FWaiters.begin(), FWaiters.end(), me));
        if (me->InAdvance > 0) {
            // The waiter's owner may be freed once we return: let the Advance finish with our
            // mutex first (it needs that mutex, so we let go of it meanwhile).
            ALock.unlock();
            FChanged.wait(g, [&] { return me->InAdvance == 0; });
            g.unlock();
            ALock.lock();
        }
    }
    FChanged.notify_all();
    return APred();
}

void TManualWorkerClock::Notify(std::condition_variable& ACond) {
    {
        std::lock_guard g(FLock);
        for (auto& w : FWaiters)
            if (w->Cond == &ACond) w->Blocked = false;
    }
    ACond.notify_all();
}

void TManualWorkerClock::Advance(int64_t Ms) {
    std::vector<std::shared_ptr<TWaiter>> waiters;
    {
        std::lock_guard g(FLock);
        FNow += Ms;
        for (auto& w : FWaiters) {
            w->Blocked = false;
            ++w->InAdvance;
        }
        waiters = FWaiters;
    }
    // Taking each waiter's mutex orders the wake after its check of the clock.
    for (auto& w : waiters) {
        {
            std::lock_guard g(*w->Mutex);
            w->Cond->notify_all();
        }
        std::lock_guard g(FLock);
        --w->InAdvance;
    }
    FChanged.notify_all();
}

bool TManualWorkerClock::Settle(int AThreads, int ALimitMs) {
    std::unique_lock g(FLock);
    return FChanged.wait_for(g, std::chrono::milliseconds(ALimitMs), [&] {
        return std::count_if(FWaiters.begin(), FWaiters.end(), [](auto& w) { return w->Blocked; }) >=
               AThreads;
    });
}

} // namespace platform::testing
