/*
 * Forwards timers, posting, the clock and loop stepping to one installed backend, and wraps timer
 * and posted callbacks so that whatever they throw reaches HandleException. Creating a timer or
 * calling Post, Now, ProcessMessages, HandleMessage, RunLoopUntil or Sleep throws std::logic_error
 * until SetLoopBackend has installed a backend.
 */
#include "platform/Loop.h"

#include "platform/ErrorBoundary.h"

#include <stdexcept>

namespace platform {

static ILoopBackend* gBackend = nullptr;

void SetLoopBackend(ILoopBackend* Backend) {
    gBackend = Backend;
}

ILoopBackend& LoopBackend() {
    if (!gBackend) throw std::logic_error("no loop backend installed");
    return *gBackend;
}

TTimer::TTimer(int IntervalMs) : FInterval(IntervalMs), FImpl(LoopBackend().NewTimer(*this)) {}

TTimer::~TTimer() = default;

void TTimer::SetInterval(int IntervalMs) {
    // An unchanged interval does nothing, so a running timer is not restarted.
    if (IntervalMs == FInterval) return;
    FInterval = IntervalMs;
    // A disabled timer only records the interval and starts with it when it is enabled.
    if (FEnabled) FImpl->Start(FInterval);
}

void TTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    if (FEnabled)
        FImpl->Start(FInterval);
    else
        FImpl->Stop();
}

void TTimer::Fire() {
    // A firing that arrives after the timer was disabled runs nothing.
    if (!FEnabled || !OnTimer) return;
    // A copy: the callback may reassign OnTimer or free the timer that owns it.
    auto fn = OnTimer;
    Guarded(fn);
}

void Post(std::function<void()> Fn) {
    LoopBackend().Post([fn = std::move(Fn)] { Guarded(fn); });
}
int64_t Now() {
    return LoopBackend().Now();
}
void ProcessMessages() {
    LoopBackend().ProcessMessages();
}
void HandleMessage() {
    LoopBackend().HandleMessage();
}
bool RunLoopUntil(const std::function<bool()>& ADone, int ALimitMs) {
    bool late = false;
    TTimer limit(ALimitMs);
    limit.OnTimer = [&] {
        late = true;
        // Disabling stops further firings; the loop reads late before its next step.
        limit.SetEnabled(false);
    };
    limit.SetEnabled(true);
    // Each step blocks in HandleMessage until something runs, so when nothing else happens the
    // limit timer is what ends the wait.
    while (!ADone() && !late)
        HandleMessage();
    // ADone is checked again, so a condition met in the same step as the deadline still gives
    // true.
    return ADone();
}
void Sleep(int Ms) {
    LoopBackend().Sleep(Ms);
}

} // namespace platform
