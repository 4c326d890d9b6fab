// Which control of a MIDI box drives which control of the console: the bindings, the map that
// works with no setup, and the map's file, an XML document in the user's configuration folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// What a control of the box sends.
enum TMidiKind { mkController, mkNote, mkPitchBend };

struct TMidiControl {
    TMidiKind Kind = mkController;
    int Channel = 0; // 0 to 15 (shown 1 to 16)
    int Number = 0;  // controller or note number, 0 to 127; 0 for pitch bend
    bool operator==(const TMidiControl&) const = default;
};

// The console's controls a box can drive.
enum TMidiTargetKind {
    mtFader,
    mtMaster,
    mtShow,
    mtPlay,
    mtGo,
    mtStop,
    mtPrev,
    mtNext,
    mtBlackOut,
    mtPageDown,
    mtPageUp
};

struct TMidiTarget {
    TMidiTargetKind Kind = mtFader;
    int Index = 0; // the fader position (0 to 23) or the show button (0 to 23); 0 for the others
    bool operator==(const TMidiTarget&) const = default;
    // A fader or the master: driven by a value. The others are buttons, pressed.
    bool IsFader() const { return Kind == mtFader || Kind == mtMaster; }
};

inline constexpr int MidiFaders = 24; // fader positions and show buttons a map reaches

struct TMidiBinding {
    TMidiControl Control;
    TMidiTarget Target;
    // The control has a motor: it goes where the console sends it, so it needs no pickup.
    bool Motor = false;
    // After the console's value changed under it, the control takes over only once it crosses
    // that value. Applies to controllers and pitch bend driving a fader; a note's velocity always
    // sets its fader.
    bool Pickup = true;
    bool operator==(const TMidiBinding&) const = default;
};

class TMidiMap {
public:
    // Channel 1: controllers 1 to 24 move faders 1 to 24 of the page shown, controller 0 the master;
    // notes 0 to 23 press show buttons 1 to 24, notes 24 to 29 Play, Go, STOP, Prev, Next and
    // BlackOut, notes 30 and 31 turn the page down and up. No motors, pickup on.
    static TMidiMap Default();

    const std::vector<TMidiBinding>& Bindings() const { return FBindings; }
    // The binding of AControl, or none.
    const TMidiBinding* Find(const TMidiControl& AControl) const;
    // Binds the control, replacing what it drove before; other controls of the same target stay.
    void Bind(const TMidiBinding& ABinding);

    // The document: a root "MidiMap" holding one node per binding. Reading skips a binding whose
    // values are out of range or unknown, and a control named twice keeps its first binding.
    // Raises the XML layer's errors for a file it cannot read or write; a failed save leaves the old
    // file.
    void SaveToFile(const std::string& AFileName) const;
    static TMidiMap LoadFromFile(const std::string& AFileName);

    bool operator==(const TMidiMap&) const = default;

private:
    std::vector<TMidiBinding> FBindings;
};

// "midi-map.xml" in the user's configuration folder for the company "Tarvex" and the product
// "Lumacue" (made when a map is first saved there); empty when the system cannot tell the user's
// folder.
std::string MidiMapFileName();

// Names as the MIDI window shows them: "Controller 3 (channel 1)", "Fader 3", "Play".
std::string MidiControlText(const TMidiControl& AControl);
std::string MidiTargetText(const TMidiTarget& ATarget);

} // namespace ui
