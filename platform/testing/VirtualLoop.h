// Virtual time for tests: timers fire only when the test advances the clock, in the order they
// fall due, so timer behaviour is tested without sleeping.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/Loop.h"

namespace platform::testing {

class TVirtualLoop : public ILoopBackend {
public:
    TVirtualLoop(); // installs itself
    ~TVirtualLoop() override;

    std::unique_ptr<ITimerImpl> NewTimer(TTimer& Owner) override;
    void Post(std::function<void()> Fn) override;
    int64_t Now() override { return FNow; }
    // Runs posted work; time does not move.
    void ProcessMessages() override;
    // Posted work if there is any; else the clock jumps to the next due timer and fires it. With
    // neither, nothing could ever become ready: raises instead of hanging the test.
    void HandleMessage() override;
    // The clock moves on by Ms; timers that fell due fire at the next Advance or HandleMessage.
    void Sleep(int Ms) override;

    // Moves the clock forward by Ms, firing each timer as it falls due (posted work runs first
    // and after every firing).
    void Advance(int64_t Ms);
    int ActiveTimers() const;

    // The wall clock moves with the loop's clock and jumps when set (a changed clock, a new day).
    double LocalNow() override;
    void SetLocalNow(double ADateTime);
    // From now on the wall clock is the moment AUnixMs (UTC) moving with the loop's clock, shown in
    // the zone TZ names: daylight-saving changes happen as they do on the machine.
    void SetUtcNow(int64_t AUnixMs);

private:
    struct Timer;
    Timer* NextDue(int64_t Until) const;
    void FireTimer(Timer* T);
    friend struct Timer;
    int64_t FNow = 0;
    double FWallAtSet = 46027; // Monday 5 January 2026, 00:00
    int64_t FNowAtSet = 0;
    bool FUtc = false;
    int64_t FUtcAtSet = 0;
    uint64_t FSeq = 0; // breaks ties between timers due at the same moment: first started first
    std::vector<Timer*> FTimers;
    std::mutex FPostLock;
    std::deque<std::function<void()>> FPosted;
};

} // namespace platform::testing
