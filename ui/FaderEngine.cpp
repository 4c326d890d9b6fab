#include "ui/FaderEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dmx/DMXOutput.h"

namespace ui {

using dmx::DMXOutput;
using foundation::Supports;

namespace {

// Nearest integer, a half to the even neighbour (the default rounding mode).
uint8_t ToChannelValue(double x) {
    if (std::isnan(x)) return 0;
    return uint8_t(std::clamp(std::nearbyint(x), 0.0, 255.0));
}

bool IsChannel(int32_t ATarget) {
    return ATarget >= 0 || ATarget == dmx::DMXChMaster;
}

} // namespace

TFaderEngine::TFaderEngine(TFaderLayout ALayout)
    : FLayout(ALayout), FFramed(size_t(std::max(ALayout.Faders, 0)) + 1, NoValue) {
    FTimeOutTimer.OnTimer = [this] { TimeOutTimerTimer(); };
    FFrameTimer.OnTimer = [this] { FrameTimerTimer(); };
}

TFaderEngine::~TFaderEngine() {
    Unbind();
}

bool TFaderEngine::NextPage() {
    if (!HasNextPage()) return false;
    FInitialChannel += Faders();
    // What the faders waited to show belongs to the page that went.
    std::ranges::fill(FFramed, NoValue);
    return true;
}

bool TFaderEngine::PrevPage() {
    if (!HasPrevPage()) return false;
    FInitialChannel -= Faders();
    std::ranges::fill(FFramed, NoValue);
    return true;
}

int TFaderEngine::ShownFaders() const {
    return std::min(Faders(), dmx::DMXChannels - FInitialChannel);
}

void TFaderEngine::ShowPage() {
    ShowChannels(Active());
    if (OnPageShown) OnPageShown();
}

void TFaderEngine::ShowChannels(dmx::IDMXInterface* AOutput) {
    for (int i = 0; i < ShownFaders(); ++i)
        Show(i, AOutput ? AOutput->getDMXCh(FInitialChannel + i) : 0, fsPage);
}

void TFaderEngine::Show(int AFader, int AValue, TFaderSource ASource) {
    if (ASource != fsSurface) {
        // Whatever the fader waited to show is older than this.
        Unframe(AFader);
        ShowNow(AFader, AValue);
    } else if (FFrameTimer.GetEnabled()) {
        Framed(AFader) = AValue;
    } else {
        // The first move after a quiet frame is shown at once; the frame starts.
        ShowNow(AFader, AValue);
        FFrameTimer.SetEnabled(true);
    }
    if (OnFaderValue) OnFaderValue(AFader, AValue, ASource);
}

void TFaderEngine::ShowNow(int AFader, int AValue) {
    TShowing showing(*this);
    if (OnShowValue) OnShowValue(AFader, AValue);
}

void TFaderEngine::Unframe(int AFader) {
    if (AFader == TagMaster || (AFader >= 0 && AFader < Faders())) Framed(AFader) = NoValue;
}

void TFaderEngine::FrameTimerTimer() {
    bool shown = false;
    for (int f = TagMaster; f < Faders(); ++f) {
        // Taken before it is shown: a window that raises does not get it again.
        const int value = std::exchange(Framed(f), NoValue);
        if (value == NoValue) continue;
        ShowNow(f, value);
        shown = true;
    }
    // A frame with nothing to show ends the frames; the next move is shown at once.
    if (!shown) FFrameTimer.SetEnabled(false);
}

int32_t TFaderEngine::ChannelOf(int ATag) const {
    return ATag >= 0 ? ATag + FInitialChannel : ATag;
}

int TFaderEngine::FaderOf(int32_t AChannel) const {
    if (AChannel == dmx::DMXChMaster) return TagMaster;
    if (AChannel >= FInitialChannel && AChannel < FInitialChannel + Faders())
        return AChannel - FInitialChannel;
    return NoFader;
}

void TFaderEngine::FaderChange(int ATag, double AX) {
    if (FShowing) return;
    const int32_t channel = ChannelOf(ATag);
    // The fader shows the user's value already: a surface's older one must not follow it.
    if (IsChannel(channel)) Unframe(FaderOf(channel));
    Move({{channel, AX}});
    if (OnFaderValue && IsChannel(channel) && FaderOf(channel) != NoFader)
        OnFaderValue(FaderOf(channel), ToChannelValue(AX), fsUser);
}

void TFaderEngine::SurfaceChange(int ATag, double AX) {
    if (FShowing) return;
    const bool fader = ATag == TagMaster || (ATag >= 0 && ATag < ShownFaders());
    if (!fader) return;
    // Shown first: an output that acknowledges at once (inside the send) then shows what it took.
    Show(ATag, ToChannelValue(AX), fsSurface);
    Move({{ChannelOf(ATag), AX}});
}

void TFaderEngine::ChannelsChange(std::span<const TChannelValue> AValues) {
    if (FShowing) return;
    TMove move;
    for (const TChannelValue& v : AValues)
        if (IsChannel(v.Channel) && v.Channel < dmx::DMXChannels) {
            move.push_back({v.Channel, double(v.Value)});
            Unframe(FaderOf(v.Channel));
        }
    if (!move.empty()) Move(std::move(move));
}

void TFaderEngine::Move(TMove AMove) {
    if (Limiting()) return Hold(std::move(AMove));
    Send(AMove);
    // Not reached when the send failed: the next move tries again at once.
    FTimeOutTimer.SetEnabled(true);
}

void TFaderEngine::Hold(TMove AMove) {
    dmx::IDMXInterface* active = Active();
    if (active != FPendingFor) FPending.clear();
    FPendingFor = active;
    auto sameTargets = [&AMove](const TMove& p) {
        return std::ranges::equal(p, AMove, {}, &TSend::Target, &TSend::Target);
    };
    if (auto same = std::ranges::find_if(FPending, sameTargets); same != FPending.end()) {
        *same = std::move(AMove);
        return;
    }
    // A target that waits in another move (a fader, then the picker that also sets its channel)
    // must not follow this newer value with its older one.
    auto movedNow = [&AMove](const TSend& s) {
        return std::ranges::find(AMove, s.Target, &TSend::Target) != AMove.end();
    };
    for (TMove& p : FPending)
        std::erase_if(p, movedNow);
    std::erase_if(FPending, [](const TMove& p) { return p.empty(); });
    FPending.push_back(std::move(AMove));
}

void TFaderEngine::Send(const TMove& AMove) {
    auto* output = DMXOutput();
    if (!output) return;
    for (const TSend& s : AMove) {
        if (IsChannel(s.Target)) {
            output->setDMXCh(s.Target, ToChannelValue(s.X));
            continue;
        }
        auto storage = Supports<dmx::IDMXStorageInterface>(output->GetActiveDMXInterface());
        if (!storage) continue;
        if (s.Target == TagStand)
            storage->SetSceneEditingStand(float(s.X));
        else if (s.Target == TagFade)
            storage->SetSceneEditingFade(float(s.X));
        else if (s.Target == TagSpeed)
            storage->SetShowSpeed(float(s.X));
    }
}

void TFaderEngine::TimeOutTimerTimer() {
    // Moves made for an output that is no longer active go nowhere, bound again or not.
    if (Active() != FPendingFor) FPending.clear();
    if (FPending.empty()) return FTimeOutTimer.SetEnabled(false);
    // One move per interval: the timer keeps running for the next one.
    TMove move = std::move(FPending.front());
    FPending.erase(FPending.begin());
    Send(move);
}

dmx::IDMXInterface* TFaderEngine::Active() const {
    auto* output = DMXOutput();
    return output ? output->GetActiveDMXInterface() : nullptr;
}

foundation::IPtr<dmx::IDMXStorageInterface> TFaderEngine::ActiveStorage() const {
    return Supports<dmx::IDMXStorageInterface>(Active());
}

void TFaderEngine::Rebind() {
    Unbind();
    dmx::IDMXInterface* active = Active();
    // Moves made for the output that went must not reach the one that came.
    if (active != FPendingFor) FPending.clear();
    if (active) {
        FBound = active;
        active->SetOnDMXChanged([this](int32_t ch, int32_t v) { OnDMXACKed(ch, v); });
        if (auto storage = Supports<dmx::IDMXStorageInterface>(active))
            storage->SetOnEditParamsChange([this](void* Sender) {
                TShowing showing(*this);
                if (OnEditParamsChange) OnEditParamsChange(Sender);
            });
    }
    if (OnBound) OnBound(active);
    if (!active) return;
    ShowChannels(active);
    if (FLayout.LoadMaster) Show(TagMaster, active->GetDMXMaster(), fsPage);
    if (OnPageShown) OnPageShown();
}

void TFaderEngine::Unbind() {
    dmx::IDMXInterface* bound = std::exchange(FBound, nullptr);
    if (!bound) return;
    bound->SetOnDMXChanged(nullptr);
    if (auto storage = Supports<dmx::IDMXStorageInterface>(bound)) storage->SetOnEditParamsChange(nullptr);
}

void TFaderEngine::OnDMXACKed(int32_t AChannel, int32_t AValue) {
    TShowing showing(*this);
    if (OnAcknowledged) OnAcknowledged(AChannel, AValue);
    const int fader = FaderOf(AChannel);
    if (fader != NoFader) Show(fader, AValue, fsOutput);
}

} // namespace ui
