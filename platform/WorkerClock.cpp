/*
 * Supplies the worker clock: the steady clock by default, or the clock whose pointer
 * SetWorkerClock stored. The steady clock counts milliseconds since its own epoch, and WaitUntil
 * reads deadlines in that same count.
 */
#include "platform/WorkerClock.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {

class TSteadyWorkerClock : public IWorkerClock {
public:
    int64_t Now() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    bool WaitUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                   std::optional<int64_t> ADeadline, const std::function<bool()>& APred) override {
        if (!ADeadline) {
            // Only the predicate ends this wait, so the result is always true.
            ACond.wait(ALock, APred);
            return true;
        }
        const auto until = std::chrono::steady_clock::time_point(std::chrono::milliseconds(*ADeadline));
        return ACond.wait_until(ALock, until, APred);
    }
    void Notify(std::condition_variable& ACond) override { ACond.notify_all(); }
};

TSteadyWorkerClock& Steady() {
    static TSteadyWorkerClock clock;
    return clock;
}

// Atomic, so a worker's lookup and a test's install on another thread do not race. The caller
// keeps ownership of the installed clock.
std::atomic<IWorkerClock*> Installed{nullptr};

} // namespace

IWorkerClock& WorkerClock() {
    IWorkerClock* c = Installed.load();
    return c ? *c : Steady();
}

void SetWorkerClock(IWorkerClock* AClock) {
    Installed.store(AClock);
}

} // namespace platform
