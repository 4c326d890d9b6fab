// The memory transfer of the programs' backup and restore: the shows table and one scene at a
// time, each answered to whoever asked; a set is answered like a get, with what was stored.
#include <cmath>

#include "tools/pxsim/Conversations.h"

namespace pxsim {

namespace {

bool Int32Arg(const TArgs& a, int i, int64_t& out) {
    double v;
    if (!a.Number(i, v) || !std::isfinite(v) || v < -2147483648.0 || v > 4294967295.0) return false;
    out = int64_t(v);
    return true;
}

bool Handle(TSimulator& sim, const std::string& path, const TArgs& a, TReplies& r) {
    if (path.compare(0, 10, "/dmx/edit/") != 0) return false;
    auto& c = sim.Controller();
    const uint8_t* data;
    size_t size;
    int64_t v;
    if (path == "/dmx/edit/showsInfo/get") {
        c.GetShowsInfo(r);
    } else if (path == "/dmx/edit/showsInfo/set") {
        if (a.Blob(0, data, size)) c.SetShowsInfo(data, size, r);
    } else if (path == "/dmx/edit/sceneInfo/get") {
        if (Int32Arg(a, 0, v)) c.GetSceneInfo(int(v), r);
    } else if (path == "/dmx/edit/sceneInfo/set") {
        int64_t f[7];
        for (int i = 0; i < 7; ++i)
            if (!Int32Arg(a, i, f[i])) return true;
        if (!a.Blob(7, data, size)) return true;
        TScene s;
        s.Used = uint8_t(f[1]);
        s.Prev = uint8_t(f[2]);
        s.Next = uint8_t(f[3]);
        s.Show = uint8_t(f[4]);
        s.Duration = uint32_t(f[5]);
        s.Fade_duration = uint32_t(f[6]);
        std::copy_n(data, std::min(size, s.Data.size()), s.Data.begin());
        if (f[0] >= 0 && f[0] < NScenes) c.SetSceneInfo(int(f[0]), s, r);
    } else {
        return false;
    }
    return true;
}

} // namespace

void AddMemoryMethods(TSimulator& sim) {
    AddConversation<Handle>(sim);
}

} // namespace pxsim
