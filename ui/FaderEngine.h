// What every fader of the main windows shares, without a widget: the map from a fader to its channel,
// the 10 ms limit with a trailing send per channel, keeping the device's own values from being sent
// back, and the binding to the registry's active output. The windows only lay out and wire; a mouse,
// a colour picker or a MIDI controller moves the output through the same engine.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dmx/Intf.DMX.h"
#include "foundation/Events.h"
#include "platform/Loop.h"

namespace ui {

// Tags of the controls that are not channel faders; channel faders carry 0 to Faders - 1.
inline constexpr int TagMaster = -1; // the master level
inline constexpr int TagStand = -2;  // the stand time of the scene being edited, in ms
inline constexpr int TagFade = -3;   // its fade time, in ms
inline constexpr int TagSpeed = -4;  // the show speed factor
// No fader shows the channel (another page, a reserved code).
inline constexpr int NoFader = -1000;

// The limit on what leaves for the output: one move per interval.
inline constexpr int FaderIntervalMs = 10;
// The limit on what a window is asked to show of a control surface's moves: about one screen frame.
// A box sweeping its faders sends thousands of values a second; drawing each would cost the main
// thread far more than sending them.
inline constexpr int SurfaceFrameMs = 20;

// Where a value a fader shows came from, for views that follow the faders beside the window.
enum TFaderSource {
    fsUser,    // the window's own control (FaderChange)
    fsSurface, // a control surface (SurfaceChange)
    fsOutput,  // an acknowledgement of the output
    fsPage,    // a page turn or a binding that loads the faders (OnPageShown follows)
};

struct TChannelValue {
    int32_t Channel; // 0 to 511, or dmx::DMXChMaster
    uint8_t Value;
};

struct TFaderLayout {
    int Faders = 24;        // channel fader positions on a page (the console pages them over 512)
    bool LoadMaster = true; // a binding shows the output's master as well as the page
};

class TFaderEngine {
public:
    explicit TFaderEngine(TFaderLayout ALayout = {});
    // Unsubscribes from the bound output; moves still waiting are dropped.
    ~TFaderEngine();
    TFaderEngine(const TFaderEngine&) = delete;
    TFaderEngine& operator=(const TFaderEngine&) = delete;

    int Faders() const { return FLayout.Faders; }

    // ---- Pages: the channel shown by the first fader, a multiple of Faders.
    int InitialChannel() const { return FInitialChannel; }
    bool HasPrevPage() const { return FInitialChannel != 0; }
    bool HasNextPage() const { return FInitialChannel + Faders() < dmx::DMXChannels; }
    // Each turns one page; false, and nothing changes, at either end. The window then shows the
    // page (ShowPage) after its own labels.
    bool NextPage();
    bool PrevPage();
    // Fader positions of this page that have a channel (the last page has fewer).
    int ShownFaders() const;
    // Shows the active output's values of this page's channels (0 without an output).
    void ShowPage();

    // ---- Faders and channels.
    // A fader's tag to what it moves: a channel on this page, DMXChMaster, or the tag itself for
    // the show parameters (and any other tag, which moves nothing).
    int32_t ChannelOf(int ATag) const;
    // The fader position (0 to Faders - 1) showing a channel on this page, TagMaster for the
    // master, or NoFader.
    int FaderOf(int32_t AChannel) const;

    // ---- Moves made by the user.
    // A fader with tag ATag moved to AX (channel faders and the master round it to the nearest
    // integer, a half to the even neighbour; stand, fade and speed take it as it is and need an
    // output with show memory). Dropped while the device's values are shown. Goes out at once,
    // unless a move left less than FaderIntervalMs ago: then it waits for the interval's end,
    // replaced by any later move of the same channel, and is sent for the output that was active
    // when it was made, or not at all.
    void FaderChange(int ATag, double AX);
    // Several channels moved together as one move (a colour picker sets six): the same rules as
    // FaderChange, all of them sent in one go; while it waits, a move of the same channels replaces
    // it and a move of some of them takes those out of it. Entries outside 0 to 511 and the master
    // are ignored.
    void ChannelsChange(std::span<const TChannelValue> AValues);
    // A move made on a control surface (a MIDI box): FaderChange's rules, then the window shows the
    // value (OnShowValue, with Showing() true, so that its control's change is not sent again).
    // Only channel faders of this page and the master; anything else moves nothing. The window is
    // asked at most once per SurfaceFrameMs: a move while a frame runs is shown when it ends, the
    // last value of each fader only, unless the fader showed another value meanwhile (the user's
    // move, an acknowledgement, a page). OnFaderValue hears of every move at once.
    void SurfaceChange(int ATag, double AX);
    // Whether the interval after a move is running.
    bool Limiting() const { return FTimeOutTimer.GetEnabled(); }

    // ---- Showing what came from the output: fader changes meanwhile are not user moves.
    bool Showing() const { return FShowing; }
    // Brackets the showing of device values by a window (reports of its own, a loaded page); the
    // mark is restored however the showing ends, so one failed report cannot deafen the faders.
    class TShowing {
    public:
        explicit TShowing(TFaderEngine& AEngine) : FFlag(AEngine.FShowing), FWas(FFlag) { FFlag = true; }
        ~TShowing() { FFlag = FWas; }
        TShowing(const TShowing&) = delete;
        TShowing& operator=(const TShowing&) = delete;

    private:
        bool& FFlag;
        bool FWas;
    };

    // ---- The output.
    // The registry's active output, or none.
    dmx::IDMXInterface* Active() const;
    // The active output's show memory, or none.
    foundation::IPtr<dmx::IDMXStorageInterface> ActiveStorage() const;
    // The output whose events the engine hears, or none.
    dmx::IDMXInterface* Bound() const { return FBound; }
    // Binds to the registry's active output, to be called on every change of it: unsubscribes from
    // the output bound before, subscribes to the new one's acknowledgements (and its show memory's
    // reports), drops moves waiting for another output, raises OnBound, and shows the page (and
    // the master) of the new output. None active: only the unsubscribing and OnBound(nullptr).
    // An output's events have one subscriber each: one engine per window.
    void Rebind();
    // Unsubscribes from the bound output (a window closing); Rebind binds again.
    void Unbind();

    // ---- Events, each with one subscriber. All but OnBound run with Showing() true.
    // A fader position (0 to Faders - 1, or TagMaster) is to show AValue, which came from the output.
    std::function<void(int AFader, int AValue)> OnShowValue;
    // Every acknowledgement of the bound output as it came (any channel or reserved code), before
    // OnShowValue: for views that follow channels no fader shows (a colour picker).
    dmx::TDMXReceivedChange OnAcknowledged;
    // After each Rebind, with the new output or none.
    std::function<void(dmx::IDMXInterface* AActive)> OnBound;
    // The bound show memory reported what it edits or plays (its OnEditParamsChange).
    foundation::TNotifyEvent OnEditParamsChange;
    // Every value a fader position (0 to Faders - 1, or TagMaster) takes, after the window was
    // told (OnShowValue): for a second view that follows the faders (a control surface's motors).
    std::function<void(int AFader, int AValue, TFaderSource ASource)> OnFaderValue;
    // After a whole page was shown (ShowPage, or a binding with its master): the values came
    // through OnFaderValue as fsPage.
    std::function<void()> OnPageShown;

private:
    // One send: a channel (or the master) with a value, or a show parameter's tag with its value.
    struct TSend {
        int32_t Target;
        double X;
    };
    using TMove = std::vector<TSend>;

    void Move(TMove AMove);
    void Hold(TMove AMove);
    void Send(const TMove& AMove);
    void TimeOutTimerTimer();
    void OnDMXACKed(int32_t AChannel, int32_t AValue);
    void ShowChannels(dmx::IDMXInterface* AOutput);
    void Show(int AFader, int AValue, TFaderSource ASource);
    void ShowNow(int AFader, int AValue);
    void FrameTimerTimer();
    // The value a surface's move left for AFader to show at the frame's end, or NoValue.
    int& Framed(int AFader) { return FFramed[size_t(AFader - TagMaster)]; }
    void Unframe(int AFader);

    TFaderLayout FLayout;
    int FInitialChannel = 0;
    bool FShowing = false;
    platform::TTimer FTimeOutTimer{FaderIntervalMs};
    // The interface whose events the engine subscribed to; always the registry's active one, so it
    // is unsubscribed before it can go away.
    dmx::IDMXInterface* FBound = nullptr;
    // Moves that fell inside the interval, sent one per interval once it ends with the value the
    // user left, so the last move of a fast gesture is never lost. A move's targets are resolved
    // when it is made: paging meanwhile must not retarget it.
    std::vector<TMove> FPending;
    dmx::IDMXInterface* FPendingFor = nullptr; // compared only, never called
    // A surface's moves waiting for the frame's end, by fader position (the master first); the
    // timer runs while a frame does.
    static constexpr int NoValue = -1;
    std::vector<int> FFramed;
    platform::TTimer FFrameTimer{SurfaceFrameMs};
};

} // namespace ui
