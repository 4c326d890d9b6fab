// pxsim's event loop: waits on any number of descriptors and on the earliest deadline of its timers,
// with sub-millisecond precision. A later conversation on a socket of its own (an mDNS responder)
// adds its descriptor with Watch.
#pragma once

#include <functional>
#include <vector>

namespace pxsim {

class TLoop {
public:
    explicit TLoop(std::function<double()> clock) : FClock(std::move(clock)) {}

    void Watch(int fd, std::function<void()> onReadable);
    // A descriptor that may change or be closed (negative) between turns: a restarting socket.
    void Watch(std::function<int()> fd, std::function<void()> onReadable);
    // nextDue gives the time (of the clock) of the next thing to do, or infinity; onDue runs
    // once that time has come.
    void Timer(std::function<double()> nextDue, std::function<void()> onDue);
    // Runs until Stop; a callback's exception ends the run and reaches the caller.
    void Run();
    void Stop() { FStopped = true; }

private:
    struct TWatch {
        std::function<int()> Fd;
        std::function<void()> OnReadable;
    };
    struct TTimer {
        std::function<double()> NextDue;
        std::function<void()> OnDue;
    };
    std::function<double()> FClock;
    std::vector<TWatch> FWatches;
    std::vector<TTimer> FTimers;
    bool FStopped = false;
};

} // namespace pxsim
