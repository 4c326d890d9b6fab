/*
 * Implements TController: each request changes the universe, master, black-out, show memory,
 * player or edit state, then appends what to send to a TReplies, with changes for Listeners and
 * only the memory transfer answering the Requester. Every stored channel value passes through
 * Clamp, and bulk changes are reported by ReportUniverse in the configured mode. Playback is
 * delegated to FPlayer, which shares FMemory, and ReportPlayedChannels tracks what listeners last
 * heard in FReported. Edit requests first enter edit mode, stopping playback; Open copies a scene
 * into the editing channels and times, and StoreInto copies them back.
 */
#include "tools/pxsim/Controller.h"

#include <algorithm>
#include <cmath>

namespace pxsim {

namespace {

// The channel number goes into the address and the value travels as a float; the master is sent as
// channel -1.
TMsg ChannelMsg(int channel, int value) {
    return {"/dmx/ch/" + std::to_string(channel), {Float(float(value))}};
}

// Values as the programs read them: rounded to the nearest integer, halves to even.
bool ToInt(double v, int& out) {
    // Out-of-range or non-finite values are refused before the conversion, which would otherwise
    // be undefined; 254.5 reads as 254 and 255.5 as 256, which Clamp later cuts to 255.
    if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return false;
    out = int(std::nearbyint(v));
    return true;
}

} // namespace

TController::TController(TControllerOptions options) : FOptions(options) {}

uint8_t TController::Clamp(int v) const {
    // First held to 0..255, then to the configured bounds; ClampLo must not exceed ClampHi for
    // std::clamp. With 10..200, 300 gives 200 and -5 gives 10.
    return uint8_t(std::clamp(std::clamp(v, 0, 255), FOptions.ClampLo, FOptions.ClampHi));
}

void TController::ReportUniverse(std::vector<TMsg>& out) const {
    switch (FOptions.Report) {
    case TReportMode::Channels:
        for (int c = 0; c < NChannels; ++c)
            out.push_back(ChannelMsg(c + 1, FChannels[size_t(c)]));
        break;
    case TReportMode::Arrays:
        // Each message covers 256 channels as 64 integers; with 512 channels that is two messages,
        // "/1" and "/257".
        for (int start = 0; start < NChannels; start += 256) {
            TMsg m{"/dmx/set/ch/array/" + std::to_string(start + 1)};
            for (int k = 0; k < 64; ++k) {
                const uint8_t* p = &FChannels[size_t(start + 4 * k)];
                // Four channels packed most significant first: values 1, 2, 3, 4 give 0x01020304;
                // a first byte of 128 or more makes the integer negative.
                m.Args.push_back(Int(int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                             uint32_t(p[2]) << 8 | uint32_t(p[3]))));
            }
            out.push_back(std::move(m));
        }
        break;
    case TReportMode::Blob:
        out.push_back({"/dmx/set/ch", {Blob({FChannels.begin(), FChannels.end()})}});
        break;
    }
}

void TController::ReportEdit(std::vector<TMsg>& out) const {
    out.push_back({"/dmx/edit/show", {Int(FEditShow)}});
    out.push_back({"/dmx/edit/scene", {Int(FEditScene)}});
    out.push_back({"/dmx/set/stand", {Float(FStand)}});
    out.push_back({"/dmx/set/fade", {Float(FFade)}});
}

void TController::ReportScene(std::vector<TMsg>& out) const {
    out.push_back({"/dmx/play/show/scene", {Int(FPlayer.Scene())}});
}

void TController::ReportPlayedChannels(std::vector<TMsg>& out) {
    // With ReportPlaying off FReported is not kept up to date either.
    if (!FOptions.ReportPlaying) return;
    // Not playing, including after a stop, means the held channels are compared, which is how they
    // are reported again.
    const bool playing = FPlayer.Show() && FPlayer.Scene() && FMemory.Used(FPlayer.Scene());
    const TFrame& now = playing ? FMemory.Scene(FPlayer.Scene()).Data : FChannels;
    // Only channels that differ are sent and recorded, so a second call with nothing changed sends
    // nothing.
    for (int c = 0; c < NChannels; ++c)
        if (now[size_t(c)] != FReported[size_t(c)]) {
            FReported[size_t(c)] = now[size_t(c)];
            out.push_back(ChannelMsg(c + 1, now[size_t(c)]));
        }
}

// --- DMX ---

void TController::SetChannel(int channel, double value, TReplies& out) {
    int v;
    if (!ToInt(value, v)) return;
    // The master is held to 0..255 but not to ClampLo and ClampHi, and is answered as channel -1
    // whether -1 or 0 was asked.
    if (channel == -1 || channel == 0) {
        FMaster = std::clamp(v, 0, 255);
        out.Listeners.push_back(ChannelMsg(-1, FMaster));
    } else if (channel == -2) {
        FChannels.fill(Clamp(v));
        ReportUniverse(out.Listeners);
    } else if (channel >= 1 && channel <= NChannels) {
        const uint8_t accepted = Clamp(v);
        FChannels[size_t(channel - 1)] = accepted;
        // In live editing the accepted value is also written into the scene being edited, if that
        // scene is in use.
        if (FLive && FMemory.Used(FEditScene)) FMemory.Scene(FEditScene).Data[size_t(channel - 1)] = accepted;
        out.Listeners.push_back(ChannelMsg(channel, accepted));
    }
}

void TController::SetUniverse(const uint8_t* data, size_t size, TReplies& out) {
    // Bytes past the universe are ignored; a short blob changes only its first channels and leaves
    // the rest.
    const size_t n = std::min(size, size_t(NChannels));
    for (size_t c = 0; c < n; ++c)
        FChannels[c] = Clamp(data[c]);
    ReportUniverse(out.Listeners);
}

void TController::SetArray(int start, const std::vector<int32_t>& packed, TReplies& out) {
    if (start < 1 || start > NChannels) return;
    for (size_t k = 0; k < packed.size(); ++k)
        for (int b = 0; b < 4; ++b) {
            const size_t index = size_t(start - 1) + 4 * k + size_t(b);
            if (index >= size_t(NChannels)) break;
            // Byte b of integer k goes to channel start + 4k + b; start 511 with 0x0A0B0C0D sets
            // 511 to 10 and 512 to 11 and drops the other two bytes.
            FChannels[index] = Clamp(int((uint32_t(packed[k]) >> (24 - 8 * b)) & 0xFF));
        }
    ReportUniverse(out.Listeners);
}

void TController::SetAll(bool full, TReplies& out) {
    // "Full" is clamped too, so with ClampHi 200 every channel becomes 200.
    FChannels.fill(Clamp(full ? 255 : 0));
    ReportUniverse(out.Listeners);
}

void TController::SetBlackOut(bool on, TReplies& out) {
    // Black-out leaves FChannels alone; only Output goes dark.
    FBlackOut = on;
    out.Listeners.push_back({"/dmx/set/black_out", {Float(on ? 1.0f : 0.0f)}});
}

TFrame TController::Output(double now) const {
    TFrame out = FPlayer.Scene() ? FPlayer.Output(now) : FChannels;
    for (auto& v : out)
        v = FBlackOut ? 0 : uint8_t(v * FMaster / 255);
    return out;
}

// --- Playback ---

void TController::PlayShow(int show, bool stopAndGo, double now, TReplies& out) {
    if (!TShowMemory::ValidShow(show)) return;
    // The fade starts from what is put out now: the playing scene's output, or else the held
    // channels.
    const TFrame from = FPlayer.Scene() ? FPlayer.Output(now) : FChannels;
    // Taken only when no show was playing, so later reports are differences from what listeners
    // last saw.
    if (!FPlayer.Show()) FReported = FChannels; // what the listeners have been told
    FPlayer.PlayShow(show, stopAndGo, now, from);
    ReportScene(out.Listeners);
    ReportPlayedChannels(out.Listeners);
}

void TController::PlayScene(int scene, double now, TReplies& out) {
    // Unlike PlayShow, only the scene number is reported here, never channel values.
    if (!TShowMemory::ValidScene(scene)) return;
    const TFrame from = FPlayer.Scene() ? FPlayer.Output(now) : FChannels;
    FPlayer.PlayScene(scene, now, from);
    ReportScene(out.Listeners);
}

void TController::Stop(TReplies& out) {
    FPlayer.Stop();
    ReportScene(out.Listeners);
    ReportPlayedChannels(out.Listeners);
}

void TController::Step(bool forward, double now, TReplies& out) {
    // Reports only when the player says something changed.
    if (!FPlayer.Step(forward, now)) return;
    ReportScene(out.Listeners);
    ReportPlayedChannels(out.Listeners);
}

void TController::SetSpeed(double speed, double now, TReplies& out) {
    // The speed sent back is the one the player holds, and only when it accepted the change.
    if (FPlayer.SetSpeed(float(speed), now))
        out.Listeners.push_back({"/dmx/play/show/speed", {Float(FPlayer.Speed())}});
}

void TController::Tick(double now, TReplies& out) {
    if (!FPlayer.Tick(now)) return;
    ReportScene(out.Listeners);
    ReportPlayedChannels(out.Listeners);
}

// --- Edit mode ---

void TController::EnterEditMode(TReplies& out) {
    FEditing = true;
    // Edit mode is entered even when nothing was playing; the scene is reported only if Stop
    // stopped something.
    if (!FPlayer.Stop()) return;
    ReportScene(out.Listeners);
    ReportPlayedChannels(out.Listeners);
}

void TController::Open(int scene, TReplies& out) {
    const TScene& s = FMemory.Scene(scene);
    FEditScene = scene;
    // A scene whose show number is not valid opens with edit show 0; times over an hour are cut to
    // MaxTimeMs.
    FEditShow = TShowMemory::ValidShow(s.Show) ? s.Show : 0;
    FStand = float(std::min<double>(s.Duration, MaxTimeMs));
    FFade = float(std::min<double>(s.Fade_duration, MaxTimeMs));
    FChannels = s.Data;
    ReportUniverse(out.Listeners);
}

void TController::StoreInto(int scene) {
    TScene& s = FMemory.Scene(scene);
    s.Data = FChannels;
    // Float times are rounded to whole milliseconds: 1500.6 is stored as 1501.
    s.Duration = uint32_t(std::lround(FStand));
    s.Fade_duration = uint32_t(std::lround(FFade));
}

void TController::EditShow(int show, TReplies& out) {
    // Show 0 is accepted and means editing no show.
    if (show != 0 && !TShowMemory::ValidShow(show)) return;
    EnterEditMode(out);
    FEditShow = show;
    FEditScene = 0;
    // A show with no scenes leaves FEditScene 0 and the channels as they were.
    if (const int first = FMemory.First(show)) Open(first, out);
    ReportEdit(out.Listeners);
}

void TController::EditScene(int scene, TReplies& out) {
    if (scene != 0 && !TShowMemory::ValidScene(scene)) return;
    EnterEditMode(out);
    if (FMemory.Used(scene))
        Open(scene, out);
    else
        FEditScene = scene; // a free scene: REC fills it
    ReportEdit(out.Listeners);
}

void TController::EditStep(bool forward, TReplies& out) {
    EnterEditMode(out);
    if (FEditShow) {
        int to = 0;
        // When the current scene is outside the show, forward goes to its first scene and back to
        // its last; a 0 from Next or Prev leaves the scene open.
        if (FMemory.InShow(FEditScene, FEditShow))
            to = forward ? FMemory.Next(FEditScene) : FMemory.Prev(FEditScene);
        else
            to = forward ? FMemory.First(FEditShow) : FMemory.Last(FEditShow);
        if (to) Open(to, out);
    }
    ReportEdit(out.Listeners);
}

void TController::Record(TReplies& out) {
    EnterEditMode(out);
    // A free selected scene joins the edit show, or with no show becomes a used empty scene; with
    // no scene but a show, Insert picks the number.
    if (FEditScene && !FMemory.Used(FEditScene)) {
        if (FEditShow) {
            FMemory.Insert(FEditShow, 0, FEditScene);
        } else {
            TScene& s = FMemory.Scene(FEditScene);
            s = TScene{};
            s.Used = 1;
        }
    } else if (!FEditScene && FEditShow) {
        FEditScene = FMemory.Insert(FEditShow, 0);
    }
    if (FMemory.Used(FEditScene)) StoreInto(FEditScene);
    ReportEdit(out.Listeners);
}

void TController::AddScene(TReplies& out) {
    EnterEditMode(out);
    if (FEditShow) {
        // When Insert gives 0, nothing is selected or stored.
        if (const int n = FMemory.Insert(FEditShow, FEditScene)) {
            FEditScene = n;
            StoreInto(n);
        }
    }
    ReportEdit(out.Listeners);
}

void TController::DeleteScene(TReplies& out) {
    EnterEditMode(out);
    if (FMemory.Used(FEditScene)) {
        // The neighbour to open next is found before Remove, while the scene's links still exist.
        int then = FMemory.Next(FEditScene);
        if (!then) then = FMemory.Prev(FEditScene);
        FMemory.Remove(FEditScene);
        FEditScene = 0;
        if (then) Open(then, out);
    }
    ReportEdit(out.Listeners);
}

void TController::DeleteShow(TReplies& out) {
    EnterEditMode(out);
    if (FEditShow) {
        FMemory.ClearShow(FEditShow);
        // If the edited scene was in the cleared show it is no longer used, so the selection is
        // dropped.
        if (!FMemory.Used(FEditScene)) FEditScene = 0;
    }
    ReportEdit(out.Listeners);
}

void TController::SetStand(double ms, TReplies& out) {
    if (std::isnan(ms)) return;
    // -5 becomes 0 and 5000000 becomes 3600000.
    FStand = float(std::clamp(ms, 0.0, double(MaxTimeMs)));
    if (FLive && FMemory.Used(FEditScene)) FMemory.Scene(FEditScene).Duration = uint32_t(std::lround(FStand));
    out.Listeners.push_back({"/dmx/set/stand", {Float(FStand)}});
}

void TController::SetFade(double ms, TReplies& out) {
    if (std::isnan(ms)) return;
    FFade = float(std::clamp(ms, 0.0, double(MaxTimeMs)));
    if (FLive && FMemory.Used(FEditScene))
        FMemory.Scene(FEditScene).Fade_duration = uint32_t(std::lround(FFade));
    out.Listeners.push_back({"/dmx/set/fade", {Float(FFade)}});
}

void TController::SetLive(bool live, TReplies& out) {
    EnterEditMode(out);
    FLive = live;
    out.Listeners.push_back({"/dmx/edit/goLive", {Float(live ? 1.0f : 0.0f)}});
}

void TController::LeaveEditMode(TReplies& out) {
    FEditing = false;
    FLive = false;
    FEditShow = 0;
    FEditScene = 0;
    // Leaving resets show, scene and live state but keeps the stand and fade times and the
    // channels.
    out.Listeners.push_back({"/dmx/edit/goLive", {Float(0)}});
    ReportEdit(out.Listeners);
}

void TController::ClearMemory(TReplies& out) {
    // Edit mode is not entered here, and the edit show stays selected.
    if (FPlayer.Stop()) ReportScene(out.Listeners);
    FMemory.Clear();
    FEditScene = 0;
    ReportEdit(out.Listeners);
}

// --- Memory transfer ---

void TController::GetShowsInfo(TReplies& out) const {
    out.Requester.push_back({"/dmx/edit/showsInfo", {Blob({FMemory.Shows.begin(), FMemory.Shows.end()})}});
}

void TController::SetShowsInfo(const uint8_t* data, size_t size, TReplies& out) {
    // Zeroed first, so short data leaves the rest of the table 0; bytes past NShows are ignored.
    FMemory.Shows.fill(0);
    std::copy_n(data, std::min(size, size_t(NShows)), FMemory.Shows.begin());
    GetShowsInfo(out);
}

void TController::GetSceneInfo(int index, TReplies& out) const {
    // An index outside 0..NScenes-1 gets no answer.
    if (index < 0 || index >= NScenes) return;
    const TScene& s = FMemory.Scenes[size_t(index)];
    out.Requester.push_back(
        {"/dmx/edit/sceneInfo",
         {Int(index), Int(s.Used), Int(s.Prev), Int(s.Next), Int(s.Show), Int(int32_t(s.Duration)),
          Int(int32_t(s.Fade_duration)), Blob({s.Data.begin(), s.Data.end()})}});
}

void TController::SetSceneInfo(int index, const TScene& scene, TReplies& out) {
    if (index < 0 || index >= NScenes) return;
    // The answer echoes the scene as now stored.
    FMemory.Scenes[size_t(index)] = scene;
    GetSceneInfo(index, out);
}

void TController::WholeState(std::vector<TMsg>& out) const {
    // Order: master, universe, black-out, speed, playing scene, live flag, then the edit state;
    // the caller decides where the list goes.
    out.push_back(ChannelMsg(-1, FMaster));
    ReportUniverse(out);
    out.push_back({"/dmx/set/black_out", {Float(FBlackOut ? 1.0f : 0.0f)}});
    out.push_back({"/dmx/play/show/speed", {Float(FPlayer.Speed())}});
    ReportScene(out);
    out.push_back({"/dmx/edit/goLive", {Float(FLive ? 1.0f : 0.0f)}});
    ReportEdit(out);
}

} // namespace pxsim
