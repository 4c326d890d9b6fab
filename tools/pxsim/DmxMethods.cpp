// The DMX conversation: channel values, the master (channel -1 or 0), every channel at once
// (channel -2, all full, all zero, a whole universe as a blob or as packed arrays) and black-out.
// Every accepted change is reported to the listeners with the value the controller holds.
#include <cmath>

#include "tools/pxsim/Conversations.h"

namespace pxsim {

namespace {

// "Exec" arguments act when they round to something other than 0.
bool Exec(const TArgs& a) {
    double v;
    return a.Number(0, v) && std::isfinite(v) && std::nearbyint(v) != 0;
}

bool Handle(TSimulator& sim, const std::string& path, const TArgs& a, TReplies& r) {
    if (path.compare(0, 5, "/dmx/") != 0) return false;
    auto& c = sim.Controller();
    int n;
    double v;
    if (NumberAfter(path, "/dmx/set/ch/array/", n)) {
        std::vector<int32_t> packed;
        // Two arrays' worth at most: the rest could only address channels beyond the universe.
        for (int i = 0; i < a.Argc && i < 128; ++i) {
            // Signed or unsigned, the 32 bits are what count; anything wider is refused.
            if (!a.Number(i, v) || !(v >= -2147483648.0 && v <= 4294967295.0)) return true;
            packed.push_back(int32_t(uint32_t(int64_t(v))));
        }
        c.SetArray(n, packed, r);
    } else if (NumberAfter(path, "/dmx/ch/", n) || NumberAfter(path, "/dmx/set/ch/", n)) {
        if (a.Number(0, v)) c.SetChannel(n, v, r);
    } else if (path == "/dmx/set/ch") {
        const uint8_t* data;
        size_t size;
        if (a.Blob(0, data, size)) c.SetUniverse(data, size, r);
    } else if (path == "/dmx/set/black_out") {
        if (a.Number(0, v) && std::isfinite(v)) c.SetBlackOut(std::nearbyint(v) != 0, r);
    } else if (path == "/dmx/set/clear" || path == "/dmx/set/set") {
        if (Exec(a)) c.SetAll(path == "/dmx/set/set", r);
    } else {
        return false;
    }
    return true;
}

} // namespace

void AddDmxMethods(TSimulator& sim) {
    AddConversation<Handle>(sim);
}

} // namespace pxsim
