#include "ui/MidiSurface.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/Finally.h"
#include "platform/ErrorBoundary.h"

namespace ui {

namespace {

constexpr int MaxAsked = 16;

// The largest value a control sends: 7 bits, or 14 for pitch bend.
double Full(const TMidiBinding& ABinding) {
    return ABinding.Control.Kind == mkPitchBend ? 16383.0 : 127.0;
}

// A control's value on the faders' scale, 0 to 255 (full is 255).
double ToFader(const TMidiBinding& ABinding, int AValue) {
    return AValue * 255.0 / Full(ABinding);
}

int ToControl(const TMidiBinding& ABinding, int AFaderValue) {
    return int(std::lround(AFaderValue * Full(ABinding) / 255.0));
}

// Whether a control at APosition may drive a fader showing AValue without a jump: it is there, or
// nobody knows where it is (nothing came from it yet, so it cannot be told from a hand already on
// the value).
bool Meets(const TMidiBinding& ABinding, int APosition, int AValue) {
    return APosition < 0 || int(std::lround(ToFader(ABinding, APosition))) == AValue;
}

int FaderOf(const TMidiTarget& ATarget) {
    return ATarget.Kind == mtMaster ? TagMaster : ATarget.Index;
}

void Say(const std::string& AText) {
    platform::HandleException(std::make_exception_ptr(foundation::Exception(AText)));
}

} // namespace

TMidiSurface::TMidiSurface(TFaderEngine& AEngine, std::string AMapFile)
    : FEngine(AEngine), FMapFile(std::move(AMapFile)), FMap(TMidiMap::Default()), FShown(MidiFaders + 1, 0) {
    std::error_code ec;
    if (!FMapFile.empty() && std::filesystem::exists(FMapFile, ec)) {
        try {
            FMap = TMidiMap::LoadFromFile(FMapFile);
        } catch (const std::exception& e) {
            FLoadError =
                "The MIDI map " + FMapFile + " cannot be read (" + e.what() + "); the default map is used.";
        }
    }
    ResetStates();
    FEngine.OnFaderValue = [this](int AFader, int AValue, TFaderSource ASource) {
        FaderValue(AFader, AValue, ASource);
    };
    FEngine.OnPageShown = [this] { PageShown(); };
    FPortTimer.OnTimer = [this] { CheckPorts(); };
}

TMidiSurface::~TMidiSurface() {
    FEngine.OnFaderValue = nullptr;
    FEngine.OnPageShown = nullptr;
}

void TMidiSurface::ResetStates() {
    FStates.assign(FMap.Bindings().size(), {});
    for (TControlState& st : FStates)
        st.Picked = true; // nothing has moved under a control yet
    for (size_t i = 0; i < FStates.size(); ++i)
        if (const TMidiTarget& t = FMap.Bindings()[i].Target; t.IsFader())
            FStates[i].Channel = FEngine.ChannelOf(FaderOf(t));
}

void TMidiSurface::Changed() {
    if (OnChange) OnChange();
}

int TMidiSurface::Shown(int AFader) const {
    return AFader == TagMaster ? FShown.back() : FShown[size_t(AFader)];
}

bool TMidiSurface::HasChannel(const TMidiTarget& ATarget) const {
    if (ATarget.Kind == mtMaster) return true;
    return ATarget.Kind == mtFader && ATarget.Index < std::min(MidiFaders, FEngine.ShownFaders());
}

// --- Ports ------------------------------------------------------------------------------------------

void TMidiSurface::SetInput(const std::string& AName) {
    FInput.Port.reset();
    FInput.Name = AName;
    FInput.Matching = false;
    FInput.Said = false;
    CheckPorts();
    Changed();
}

void TMidiSurface::SetOutput(const std::string& AName) {
    FOutput.Port.reset();
    FOutput.Name = AName;
    FOutput.Matching = false;
    FOutput.Said = false;
    CheckPorts();
    Changed();
}

void TMidiSurface::SetMatching(const std::string& APart) {
    for (TPort* p : {static_cast<TPort*>(&FInput), static_cast<TPort*>(&FOutput)}) {
        p->Name = APart;
        p->Matching = !APart.empty();
        p->Said = false;
    }
    FInput.Port.reset();
    FOutput.Port.reset();
    CheckPorts();
    Changed();
}

void TMidiSurface::CheckPorts() {
    FPortTimer.SetEnabled(!FInput.Name.empty() || !FOutput.Name.empty());
    if (FInput.Name.empty() && FOutput.Name.empty()) return;
    platform::TMidiPortNames listed;
    try {
        listed = platform::MidiPorts();
    } catch (const std::exception& e) {
        if (!FInput.Said) Say(std::string("The MIDI ports cannot be listed: ") + e.what());
        FInput.Said = FOutput.Said = true;
        return;
    }
    auto listedAs = [](const std::vector<std::string>& names, const TPort& p) -> std::optional<std::string> {
        for (const std::string& n : names)
            if (p.Matching ? n.find(p.Name) != std::string::npos : n == p.Name) return n;
        return std::nullopt;
    };
    bool changed = false, reopened = false;
    // A port that went away is closed: a box plugged in again is a new port of the same name.
    // It is awaited without a word: a box unplugged is no failure.
    auto gone = [&](auto& port, const std::vector<std::string>& names) {
        if (!port.Port || listedAs(names, port)) return;
        port.Port.reset();
        port.Said = true;
        changed = true;
    };
    gone(FInput, listed.Inputs);
    gone(FOutput, listed.Outputs);
    auto open = [&](auto& port, const std::vector<std::string>& names, const char* what, auto opener) {
        if (port.Name.empty() || port.Port) return;
        const std::optional<std::string> name = listedAs(names, port);
        try {
            if (!name)
                throw foundation::Exception(std::string("There is no MIDI ") + what +
                                            (port.Matching ? " whose name contains " : " named ") +
                                            port.Name + "; it is opened when it appears.");
            port.Port = opener(*name);
            port.Name = *name;
            port.Matching = false;
            port.Said = false;
            changed = reopened = true;
        } catch (const std::exception&) {
            if (!port.Said) platform::HandleException(std::current_exception());
            port.Said = true;
        }
    };
    open(FInput, listed.Inputs, "input", [this](const std::string& name) {
        return platform::OpenMidiInput(name, [this](const platform::TMidiMessage& m) { Receive(m); });
    });
    open(FOutput, listed.Outputs, "output",
         [](const std::string& name) { return platform::OpenMidiOutput(name); });
    // A box that (re)appears knows nothing of the console: it gets the whole state.
    if (reopened) SendAll();
    if (changed) Changed();
}

// --- The map ----------------------------------------------------------------------------------------

void TMidiSurface::SetMap(TMidiMap AMap) {
    FMap = std::move(AMap);
    ResetStates();
    SaveMap();
    SendAll();
    Changed();
}

void TMidiSurface::ResetMap() {
    SetMap(TMidiMap::Default());
}

void TMidiSurface::SaveMap() {
    if (FMapFile.empty()) return;
    // The folder is made when the first map is kept, not when the program merely looks for one.
    std::filesystem::create_directories(std::filesystem::path(FMapFile).parent_path());
    FMap.SaveToFile(FMapFile);
}

// --- Learn ------------------------------------------------------------------------------------------

void TMidiSurface::Learn() {
    FLearn = lsWaitTarget;
    FLearnTarget.reset();
    Changed();
}

void TMidiSurface::CancelLearn() {
    FLearn = lsOff;
    FLearnTarget.reset();
    Changed();
}

void TMidiSurface::Touched(const TMidiTarget& ATarget) {
    if (FLearn == lsOff) return;
    FLearnTarget = ATarget;
    FLearn = lsWaitControl;
    Changed();
}

void TMidiSurface::Learned(const TMidiControl& AControl) {
    TMidiMap map = FMap;
    map.Bind({AControl, *FLearnTarget});
    FLearn = lsOff;
    FLearnTarget.reset();
    SetMap(std::move(map));
}

// --- What the box sends -----------------------------------------------------------------------------

void TMidiSurface::Receive(const platform::TMidiMessage& AMessage) {
    // Whatever the port hands over is checked before it is read: a status byte, then the two data
    // bytes every message used here carries, each below 128.
    if (AMessage.size() < 3 || AMessage[0] < 0x80 || AMessage[1] > 0x7F || AMessage[2] > 0x7F) return;
    const int status = AMessage[0] & 0xF0, channel = AMessage[0] & 0x0F;
    TMidiControl control{mkController, channel, AMessage[1]};
    int value = AMessage[2];
    bool press = false; // a note pressed (a release is a note off or a note on with velocity 0)
    switch (status) {
    case 0xB0:
        FLastMessage = MidiControlText(control) + " = " + std::to_string(value);
        break;
    case 0x90:
    case 0x80:
        control.Kind = mkNote;
        if (status == 0x80) value = 0;
        press = value > 0;
        FLastMessage = MidiControlText(control) + (press ? " on, velocity " + std::to_string(value) : " off");
        break;
    case 0xE0:
        control = {mkPitchBend, channel, 0};
        value = AMessage[1] | AMessage[2] << 7;
        FLastMessage = MidiControlText(control) + " = " + std::to_string(value);
        break;
    default:
        return; // not bound: aftertouch, program changes, system messages
    }
    if (FLearn == lsWaitControl && (control.Kind != mkNote || press)) {
        Learned(control);
        return;
    }
    if (const TMidiBinding* b = FMap.Find(control)) {
        const size_t index = size_t(b - FMap.Bindings().data());
        if (b->Target.IsFader())
            Fader(index, value);
        else if (control.Kind == mkNote)
            Button(index, press);
        else
            Button(index, value > Full(*b) / 2);
    }
    Changed();
}

void TMidiSurface::Button(size_t AIndex, bool APressed) {
    TControlState& st = FStates[AIndex];
    const TMidiBinding& b = FMap.Bindings()[AIndex];
    // A note presses each time it is struck; a controller when it passes the middle going up.
    const bool press = APressed && (b.Control.Kind == mkNote || !st.Pressed);
    st.Pressed = APressed;
    if (press && OnAction) OnAction(b.Target);
}

void TMidiSurface::Fader(size_t AIndex, int AValue) {
    const TMidiBinding& b = FMap.Bindings()[AIndex];
    TControlState& st = FStates[AIndex];
    const int fader = FaderOf(b.Target);
    const int was = st.Position;
    st.Position = st.Device = AValue;
    if (!HasChannel(b.Target) || FFadersLocked) return;
    if (const int32_t channel = FEngine.ChannelOf(fader); channel != st.Channel) {
        st.Channel = channel;
        st.Picked = Meets(b, was, Shown(fader));
        st.Asked.clear();
    }
    const double now = ToFader(b, AValue);
    const int shown = Shown(fader);
    const int target = int(std::lround(now));
    // A note's velocity sets its fader as a pad is struck; without pickup (a motor fader) every
    // move goes through. Otherwise the control takes over where it meets the console's value: at
    // it, or crossing it since its last known position.
    bool take = b.Control.Kind == mkNote || !b.Pickup || st.Picked || target == shown;
    if (!take && was >= 0) {
        const double before = ToFader(b, was);
        take = std::min(before, now) <= shown && shown <= std::max(before, now);
    }
    if (!take) return;
    st.Picked = true;
    if (target == shown) return;
    st.Asked.push_back(target);
    if (st.Asked.size() > MaxAsked) st.Asked.pop_front();
    FMoving = int(AIndex);
    foundation::TFinally done([this] { FMoving = -1; });
    FEngine.SurfaceChange(fader, target);
}

// --- What the console shows -------------------------------------------------------------------------

void TMidiSurface::FaderValue(int AFader, int AValue, TFaderSource ASource) {
    if (AFader != TagMaster && (AFader < 0 || AFader >= MidiFaders)) return;
    (AFader == TagMaster ? FShown.back() : FShown[size_t(AFader)]) = AValue;
    if (ASource == fsPage) return; // the whole page follows (PageShown)
    if (ASource == fsUser && FLearn != lsOff)
        Touched(AFader == TagMaster ? TMidiTarget{mtMaster} : TMidiTarget{mtFader, AFader});
    for (size_t i = 0; i < FStates.size(); ++i) {
        const TMidiBinding& b = FMap.Bindings()[i];
        if (!b.Target.IsFader() || FaderOf(b.Target) != AFader) continue;
        if (ASource == fsSurface && int(i) == FMoving) continue;
        TControlState& st = FStates[i];
        if (ASource == fsOutput) {
            // The output acknowledging what this control asked for: the box is there already, and
            // sending it back would fight the hand on the fader. Acknowledgements come in order, so
            // the values asked before it are not coming any more.
            auto asked = std::ranges::find(st.Asked, AValue);
            if (asked != st.Asked.end()) {
                st.Asked.erase(st.Asked.begin(), asked + 1);
                continue;
            }
            st.Asked.clear();
        }
        // Moved under the control (the mouse, the device, another control): it takes over again
        // only where it meets the new value.
        st.Picked = Meets(b, st.Position, AValue);
        Feedback(i, AValue, false);
    }
}

void TMidiSurface::PageShown() {
    for (int i = FEngine.ShownFaders(); i < MidiFaders; ++i)
        FShown[size_t(i)] = 0;
    for (size_t i = 0; i < FStates.size(); ++i) {
        const TMidiBinding& b = FMap.Bindings()[i];
        if (!b.Target.IsFader()) continue;
        TControlState& st = FStates[i];
        const int fader = FaderOf(b.Target);
        st.Channel = FEngine.ChannelOf(fader);
        st.Asked.clear();
        st.Picked = Meets(b, st.Position, Shown(fader));
    }
    SendAll();
}

void TMidiSurface::SetShowPlaying(int AShow) {
    if (AShow == FShowPlaying) return;
    const int was = std::exchange(FShowPlaying, AShow);
    for (size_t i = 0; i < FStates.size(); ++i) {
        const TMidiTarget& t = FMap.Bindings()[i].Target;
        if (t.Kind == mtShow && (t.Index == was || t.Index == AShow)) Lamp(i, t.Index == AShow);
    }
}

// --- What the box is sent ---------------------------------------------------------------------------

void TMidiSurface::Feedback(size_t AIndex, int AValue, bool AForce) {
    const TMidiBinding& b = FMap.Bindings()[AIndex];
    TControlState& st = FStates[AIndex];
    if (b.Control.Kind == mkNote || !FOutput.Port) return; // a pad shows no level
    const int v = ToControl(b, AValue);
    if (!AForce && v == st.Device) return;
    st.Device = v;
    if (b.Motor) st.Position = v;
    const uint8_t status = uint8_t((b.Control.Kind == mkPitchBend ? 0xE0 : 0xB0) | b.Control.Channel);
    if (b.Control.Kind == mkPitchBend)
        Send({status, uint8_t(v & 0x7F), uint8_t(v >> 7)});
    else
        Send({status, uint8_t(b.Control.Number), uint8_t(v)});
}

void TMidiSurface::Lamp(size_t AIndex, bool AOn) {
    const TMidiControl& c = FMap.Bindings()[AIndex].Control;
    if (c.Kind == mkNote)
        Send({uint8_t((AOn ? 0x90 : 0x80) | c.Channel), uint8_t(c.Number), uint8_t(AOn ? 127 : 0)});
    else if (c.Kind == mkController)
        Send({uint8_t(0xB0 | c.Channel), uint8_t(c.Number), uint8_t(AOn ? 127 : 0)});
}

void TMidiSurface::SendAll() {
    if (!FOutput.Port) return;
    for (size_t i = 0; i < FStates.size(); ++i) {
        const TMidiTarget& t = FMap.Bindings()[i].Target;
        if (t.IsFader())
            Feedback(i, HasChannel(t) ? Shown(FaderOf(t)) : 0, true);
        else if (t.Kind == mtShow)
            Lamp(i, t.Index == FShowPlaying);
    }
}

void TMidiSurface::Send(const platform::TMidiMessage& AMessage) {
    if (!FOutput.Port) return;
    try {
        FOutput.Port->Send(AMessage);
    } catch (const std::exception&) {
        // The port is closed and looked for again; the failure is said once.
        FOutput.Port.reset();
        if (!FOutput.Said) platform::HandleException(std::current_exception());
        FOutput.Said = true;
        Changed();
    }
}

} // namespace ui
