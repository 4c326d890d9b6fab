// Plays shows and single scenes out of the show memory on a clock of milliseconds: each scene fades
// in from what was shown before, then stands; a running show moves on by itself and starts over
// after its last scene, a stop-and-go show only on Next and Prev. The speed stretches both times
// (2 plays at half speed).
#pragma once

#include <limits>

#include "tools/pxsim/Memory.h"

namespace pxsim {

class TPlayer {
public:
    static constexpr float MinSpeed = 0.1f;
    static constexpr float MaxSpeed = 10.0f;
    // The shortest step of a running show, so that a memory of zero times cannot spin the loop.
    static constexpr double MinStepMs = 10;
    static constexpr double Never = std::numeric_limits<double>::infinity();

    explicit TPlayer(const TShowMemory& memory) : FMemory(memory) {}

    // Each returns whether the scene on show changed. From is what the controller shows now.
    bool PlayShow(int show, bool stopAndGo, double now, const TFrame& from);
    bool PlayScene(int scene, double now, const TFrame& from);
    bool Stop();
    bool Step(bool forward, double now); // Next and Prev of a playing show
    // Runs the clock up to now; returns whether the scene changed on the way.
    bool Tick(double now);

    // Clamps to the range above and keeps how far the current scene has got; NaN is refused.
    bool SetSpeed(float speed, double now);
    float Speed() const { return FSpeed; }

    int Show() const { return FShow; }
    int Scene() const { return FScene; } // 0 when nothing plays
    bool StopAndGo() const { return FStopAndGo; }
    double NextDeadline() const;
    // The faded frame of the current scene; only meaningful while Scene() is not 0.
    TFrame Output(double now) const;

private:
    double FadeMs() const;
    double StepMs() const;
    void Enter(int scene, double now, const TFrame& from);

    const TShowMemory& FMemory;
    int FShow = 0;
    int FScene = 0;
    bool FStopAndGo = false;
    float FSpeed = 1.0f;
    double FStart = 0; // when the current scene began to fade in
    TFrame FFrom{};
};

} // namespace pxsim
