// A MIDI box as a second set of the console's controls: its faders move the faders of the page
// shown through the fader engine (the 10 ms limit and the trailing send apply as to the mouse),
// its buttons press the console's, with pickup after the console's value changed under a fader,
// and feedback to the box's motors and lamps. Also the ports, reopened by name when they come
// back, and Learn. No widget: the MIDI window shows it and the console's window wires it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Loop.h"
#include "platform/Midi.h"
#include "ui/FaderEngine.h"
#include "ui/MidiMap.h"

namespace ui {

// How often the ports are looked for while one is wanted: MIDI ports announce no arrival.
inline constexpr int MidiPortCheckMs = 1000;

class TMidiSurface {
public:
    // Follows AEngine's faders (its OnFaderValue and OnPageShown are the surface's from now on).
    // The map is read from AMapFile (empty: kept in memory only); a missing file gives the default
    // map, one that cannot be read the default map and the error (LoadError).
    TMidiSurface(TFaderEngine& AEngine, std::string AMapFile);
    // Closes the ports.
    ~TMidiSurface();
    TMidiSurface(const TMidiSurface&) = delete;
    TMidiSurface& operator=(const TMidiSurface&) = delete;

    // ---- Ports. A port chosen is kept by name: when it goes away it is closed, and opened again
    // (with the whole state sent to the box) when a port of that name is listed again. A port that
    // fails to open is said once (through the error boundary) and looked for again.
    // Chooses the input (empty: none).
    void SetInput(const std::string& AName);
    void SetOutput(const std::string& AName);
    // The first input and the first output whose name contains APart, now or when they appear.
    void SetMatching(const std::string& APart);
    const std::string& InputName() const { return FInput.Name; }
    const std::string& OutputName() const { return FOutput.Name; }
    bool InputOpen() const { return bool(FInput.Port); }
    bool OutputOpen() const { return bool(FOutput.Port); }
    // Looks at the listed ports now (the timer does it every MidiPortCheckMs while a port is wanted).
    void CheckPorts();

    // ---- The map.
    const TMidiMap& Map() const { return FMap; }
    void SetMap(TMidiMap AMap); // saved to the map's file
    void ResetMap();            // the default map, saved
    const std::string& LoadError() const { return FLoadError; }

    // ---- Learn: the next console control touched, then the next control moved on the box, are bound.
    enum TLearnState { lsOff, lsWaitTarget, lsWaitControl };
    void Learn();
    void CancelLearn();
    TLearnState LearnState() const { return FLearn; }
    // A console button was pressed (the window tells; faders come through the engine).
    void Touched(const TMidiTarget& ATarget);

    // ---- What the console shows beyond the faders.
    // The show playing now (0 to 23), or -1: the box's show lamps follow.
    void SetShowPlaying(int AShow);
    // While the console's faders are locked (a show plays), the box's move nothing either.
    void SetFadersLocked(bool ALocked) { FFadersLocked = ALocked; }

    // ---- For the window.
    // The last message received, as text ("Controller 3 (channel 1) = 127"); empty before the first.
    const std::string& LastMessage() const { return FLastMessage; }
    // A button of the console is to be pressed (a show, Play, ..., a page turn).
    std::function<void(const TMidiTarget& ATarget)> OnAction;
    // The ports, the last message, the map or Learn changed.
    std::function<void()> OnChange;

    // A message from the input port (the port's hand-over calls it; tests may call it directly).
    void Receive(const platform::TMidiMessage& AMessage);

private:
    struct TPort {
        std::string Name;
        bool Matching = false; // Name is a part of the port's name, not all of it
        bool Said = false;     // a failure to open was said
    };
    struct TInputPort : TPort {
        std::unique_ptr<platform::IMidiInput> Port;
    };
    struct TOutputPort : TPort {
        std::unique_ptr<platform::IMidiOutput> Port;
    };
    // What the surface knows of one binding's control.
    struct TControlState {
        int Position = -1;     // where the box's control is (its own units; -1: not known)
        int Device = -1;       // what the box shows: the last value received or sent
        bool Picked = false;   // moves go through (pickup)
        int32_t Channel = 0;   // the channel it drives on the page it last saw
        std::deque<int> Asked; // values it sent lately, which the output may still acknowledge
        bool Pressed = false;  // a controller bound to a button: above the middle
    };

    void ResetStates();
    void Changed();
    void WatchPorts();
    void OpenInput();
    void OpenOutput();
    void SaveMap();
    void Fader(size_t AIndex, int AValue);
    void Button(size_t AIndex, bool APressed);
    void Learned(const TMidiControl& AControl);
    void FaderValue(int AFader, int AValue, TFaderSource ASource);
    void PageShown();
    void Feedback(size_t AIndex, int AValue, bool AForce);
    void Lamp(size_t AIndex, bool AOn);
    void SendAll();
    void Send(const platform::TMidiMessage& AMessage);
    int Shown(int AFader) const;
    bool HasChannel(const TMidiTarget& ATarget) const;

    TFaderEngine& FEngine;
    std::string FMapFile;
    std::string FLoadError;
    TMidiMap FMap;
    std::vector<TControlState> FStates; // one per binding of FMap
    std::vector<int> FShown;            // what each fader position shows; the master last
    int FShowPlaying = -1;
    bool FFadersLocked = false;
    TLearnState FLearn = lsOff;
    std::optional<TMidiTarget> FLearnTarget;
    std::string FLastMessage;
    int FMoving = -1; // the binding whose move the engine is making now
    TInputPort FInput;
    TOutputPort FOutput;
    platform::TTimer FPortTimer{MidiPortCheckMs};
};

} // namespace ui
