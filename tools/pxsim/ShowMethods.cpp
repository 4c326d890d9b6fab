// Playing and editing the show memory: the controller answers each request with the state it
// reached ("/dmx/play/show/scene", the edited show and scene with their stand and fade, the
// speed and live mode), to every listener.
#include <cmath>

#include "tools/pxsim/Conversations.h"

namespace pxsim {

namespace {

// Rejects NaN, infinities and magnitudes over a million so the int conversion cannot overflow. It
// rounds in the current mode, by default to the nearest value with ties to even: 2.5 becomes 2 and
// 3.5 becomes 4.
bool IntArg(const TArgs& a, int& out) {
    double v;
    if (!a.Number(0, v) || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
    out = int(std::nearbyint(v));
    return true;
}

// Triggers run only on a readable nonzero number: "/dmx/play/show/stop 0" or a missing argument is
// claimed but does nothing.
bool Exec(const TArgs& a) {
    int v;
    return IntArg(a, v) && v != 0;
}

// Unknown paths return false so other conversations can claim them; the prefix test rejects most
// at once. A known path with an unusable argument still returns true: it is consumed with no
// reply.
bool Handle(TSimulator& sim, const std::string& path, const TArgs& a, TReplies& r) {
    if (path.compare(0, 5, "/dmx/") != 0 && path != "/Programming") return false;
    auto& c = sim.Controller();
    const double now = sim.Now();
    int n;
    double v;
    if (path == "/dmx/play/show" || path == "/dmx/play/show_stpgo") {
        if (IntArg(a, n)) c.PlayShow(n, path == "/dmx/play/show_stpgo", now, r);
    } else if (path == "/dmx/play/scene") {
        if (IntArg(a, n)) c.PlayScene(n, now, r);
    } else if (path == "/dmx/play/show/stop") {
        if (Exec(a)) c.Stop(r);
    } else if (path == "/dmx/play/show/next" || path == "/dmx/play/show/prev") {
        if (Exec(a)) c.Step(path == "/dmx/play/show/next", now, r);
    } else if (path == "/dmx/play/show/speed") {
        // Speed, stand and fade pass the raw double on, unrounded, unlike the integer paths.
        if (a.Number(0, v)) c.SetSpeed(v, now, r);
    } else if (path == "/dmx/edit/show") {
        if (IntArg(a, n)) c.EditShow(n, r);
    } else if (path == "/dmx/edit/scene") {
        if (IntArg(a, n)) c.EditScene(n, r);
    } else if (path == "/dmx/edit/rec") {
        // Record ignores its arguments: any datagram on this path records.
        c.Record(r);
    } else if (path == "/dmx/edit/addScene") {
        if (Exec(a)) c.AddScene(r);
    } else if (path == "/dmx/edit/delScene") {
        if (Exec(a)) c.DeleteScene(r);
    } else if (path == "/dmx/edit/next" || path == "/dmx/edit/prev") {
        if (Exec(a)) c.EditStep(path == "/dmx/edit/next", r);
    } else if (path == "/dmx/edit/delShow") {
        if (Exec(a)) c.DeleteShow(r);
    } else if (path == "/dmx/set/stand") {
        if (a.Number(0, v)) c.SetStand(v, r);
    } else if (path == "/dmx/set/fade") {
        if (a.Number(0, v)) c.SetFade(v, r);
    } else if (path == "/dmx/edit/goLive") {
        // Any nonzero rounded number turns live mode on; 0.4 rounds to 0 and turns it off.
        if (IntArg(a, n)) c.SetLive(n != 0, r);
    } else if (path == "/Programming") {
        c.LeaveEditMode(r);
    } else if (path == "/dmx/edit/clearMem") {
        if (Exec(a)) c.ClearMemory(r);
    } else {
        return false;
    }
    return true;
}

} // namespace

void AddShowMethods(TSimulator& sim) {
    AddConversation<Handle>(sim);
}

} // namespace pxsim
