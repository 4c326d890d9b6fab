// Waiting for real sockets in tests: runs the posted work of the loop until a condition holds or a
// generous real-time limit passes. Only arrivals are waited for; no test asserts on timing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/Loop.h"
#include "platform/testing/VirtualLoop.h"

namespace testsupport {

inline bool WaitFor(const std::function<bool()>& Done, int LimitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
        platform::ProcessMessages();
        if (Done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Keeps running posted work for Ms of real time (to show that something does not arrive).
inline void Pump(int Ms) {
    WaitFor([] { return false; }, Ms);
}

// For peers on real sockets under virtual time: runs virtual time at about five times real time
// until Done holds; real answers arrive meanwhile. False after RealMs of real time.
inline bool RunVirtualUntil(platform::testing::TVirtualLoop& Loop, const std::function<bool()>& Done,
                            int RealMs = 30000) {
    for (int i = 0; i < RealMs / 10; ++i) {
        platform::ProcessMessages();
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Loop.Advance(50);
    }
    return false;
}

} // namespace testsupport
