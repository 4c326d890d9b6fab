// A worker clock that moves only when the test says so. Advance wakes every timed wait, and the
// test can wait until the workers have settled (each one blocked with nothing left to do), so a
// worker's timing is checked step by step without sleeping through it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/WorkerClock.h"

namespace platform::testing {

class TManualWorkerClock : public IWorkerClock {
public:
    TManualWorkerClock(); // installs itself
    ~TManualWorkerClock() override;

    int64_t Now() override { return FNow.load(); }
    bool WaitUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                   std::optional<int64_t> ADeadline, const std::function<bool()>& APred) override;
    void Notify(std::condition_variable& ACond) override;

    // Moves the clock on and wakes every wait; returns at once (see Settle).
    void Advance(int64_t Ms);
    // Blocks (in real time, at most ALimitMs) until AThreads threads sit in waits that nothing has
    // woken since they began; whether they did.
    bool Settle(int AThreads, int ALimitMs = 10000);

private:
    struct TWaiter {
        std::condition_variable* Cond;
        std::mutex* Mutex;
        bool Blocked = false;
        int InAdvance = 0; // an Advance still holds its mutex and condition
    };
    void SetBlocked(TWaiter& W, bool AValue);
    std::atomic<int64_t> FNow{0};
    std::mutex FLock;
    std::condition_variable FChanged; // a waiter blocked or woke
    std::vector<std::shared_ptr<TWaiter>> FWaiters;
};

} // namespace platform::testing
