/*
 * Holds only the play state: the show, the scene, when the scene began and the frame it fades
 * from. Everything else is computed on demand from the show memory and the speed. Output
 * interpolates from the saved frame to the scene's data, Tick advances through scenes by their
 * step times, and NextDeadline says when Tick next has work. Every change of scene goes through
 * Enter, which resets the fade start and the frame faded from.
 */
#include "tools/pxsim/Player.h"

#include <algorithm>
#include <cmath>

namespace pxsim {

double TPlayer::FadeMs() const {
    // An unused scene counts as having no fade.
    return FMemory.Used(FScene) ? double(FMemory.Scene(FScene).Fade_duration) * FSpeed : 0;
}

double TPlayer::StepMs() const {
    if (!FMemory.Used(FScene)) return MinStepMs;
    const auto& s = FMemory.Scene(FScene);
    // Fade plus stand, scaled by speed, never under MinStepMs. For example, a 100 ms fade and a
    // 200 ms stand at speed 2 give 600 ms.
    return std::max(MinStepMs, (double(s.Fade_duration) + double(s.Duration)) * FSpeed);
}

void TPlayer::Enter(int scene, double now, const TFrame& from) {
    FScene = scene;
    FStart = now;
    FFrom = from;
}

bool TPlayer::PlayShow(int show, bool stopAndGo, double now, const TFrame& from) {
    const int first = FMemory.First(show);
    const int before = FScene;
    if (!first) {
        // An empty show plays nothing: the controller stops rather than keep an old scene.
        Stop();
        // Returns true only when something was playing before.
        return before != 0;
    }
    FShow = show;
    FStopAndGo = stopAndGo;
    Enter(first, now, from);
    return true;
}

bool TPlayer::PlayScene(int scene, double now, const TFrame& from) {
    if (!FMemory.Used(scene)) return false;
    FShow = 0;
    FStopAndGo = false;
    Enter(scene, now, from);
    return true;
}

bool TPlayer::Stop() {
    const bool changed = FScene != 0;
    FShow = 0;
    FScene = 0;
    FStopAndGo = false;
    return changed;
}

bool TPlayer::Step(bool forward, double now) {
    if (!FShow || !FScene) return false;
    int to = forward ? FMemory.Next(FScene) : FMemory.Prev(FScene);
    if (!to) to = forward ? FMemory.First(FShow) : FMemory.Last(FShow);
    if (!to) return Stop();
    // The new scene fades from what is shown at this moment, even in the middle of a fade.
    Enter(to, now, Output(now));
    return true;
}

bool TPlayer::Tick(double now) {
    if (!FShow || !FScene || FStopAndGo) return false;
    bool changed = false;
    // Each new scene starts at the previous step's end rather than at now, so late ticks keep the
    // show's timing. The loop can take several steps in one call.
    for (int steps = 0; now >= FStart + StepMs(); ++steps) {
        if (!FMemory.Used(FScene)) return Stop() || changed;
        if (steps == NScenes) {
            // Far behind (the machine slept): go on from now rather than replay every step.
            FStart = now;
            break;
        }
        const double end = FStart + StepMs();
        int next = FMemory.Next(FScene);
        if (!next) next = FMemory.First(FShow);
        if (!next) return Stop() || changed;
        // The next scene fades from the finished scene's full data, because by its end the fade is
        // complete.
        const TFrame from = FMemory.Scene(FScene).Data;
        Enter(next, end, from);
        changed = true;
    }
    return changed;
}

bool TPlayer::SetSpeed(float speed, double now) {
    if (std::isnan(speed)) return false;
    speed = std::clamp(speed, MinSpeed, MaxSpeed);
    if (FScene) {
        // Keeps the fraction already played, capped at 1. Example: a 100 ms fade and a 200 ms
        // stand at speed 2 make a 600 ms step, and at 300 ms in, done is 0.5. Switching to speed 1
        // makes the step 300 ms, so FStart moves to now - 150.
        const double done = std::min(1.0, (now - FStart) / StepMs());
        FSpeed = speed;
        FStart = now - done * StepMs();
    } else {
        FSpeed = speed;
    }
    return true;
}

double TPlayer::NextDeadline() const {
    if (!FShow || !FScene || FStopAndGo) return Never;
    return FStart + StepMs();
}

TFrame TPlayer::Output(double now) const {
    if (!FMemory.Used(FScene)) return FFrom;
    const auto& to = FMemory.Scene(FScene).Data;
    const double fade = FadeMs();
    // t runs from 0 to 1 across the fade. With no fade, the scene shows fully at once.
    const double t = fade > 0 ? std::clamp((now - FStart) / fade, 0.0, 1.0) : 1.0;
    TFrame out;
    for (size_t c = 0; c < out.size(); ++c)
        out[c] = uint8_t(std::lround(FFrom[c] + (double(to[c]) - FFrom[c]) * t));
    return out;
}

} // namespace pxsim
