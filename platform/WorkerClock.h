// The clock of worker threads: their timed waits and pauses go through it, so that tests run the
// workers' timing on a manual clock (platform/testing) while the main thread runs on virtual time.
// The main loop's Now() belongs to the main thread; workers never read it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace platform {

class IWorkerClock {
public:
    virtual ~IWorkerClock() = default;
    virtual int64_t Now() = 0; // milliseconds, monotonic
    // Waits on ACond (ALock held on entry and on return) until APred holds or the clock reaches
    // ADeadline; without a deadline only APred ends the wait. The result is APred().
    virtual bool WaitUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                           std::optional<int64_t> ADeadline, const std::function<bool()>& APred) = 0;
    // Wakes the waits on ACond after a change to what their predicates read (made under the
    // waiters' mutex). Every wake of a clock waiter goes through here, so a test clock knows which
    // workers are still busy.
    virtual void Notify(std::condition_variable& ACond) = 0;
};

// The steady clock unless a test installed another; SetWorkerClock(nullptr) restores it.
IWorkerClock& WorkerClock();
void SetWorkerClock(IWorkerClock* AClock);

} // namespace platform
