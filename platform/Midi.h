// The MIDI port seam: the ports the machine offers, an input opened by name whose messages reach
// the main thread, an output opened by name that sends. The programs use the RtMidi backend (ALSA
// and JACK); tests use the fake of platform/testing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/EntryPoint.h"

namespace platform {

// One complete message as the port delivered it: a status byte and its data bytes. A backend hands
// over what the port gave, unchecked: the reader checks lengths and ranges.
using TMidiMessage = std::vector<uint8_t>;

// At most this many messages wait for the main thread; more are dropped (a surface sends a few
// hundred a second at most).
inline constexpr size_t MidiInputQueue = 4096;

struct TMidiPortNames {
    std::vector<std::string> Inputs;  // ports the program can read from (a box's faders)
    std::vector<std::string> Outputs; // ports it can write to (a box's motors and lamps)
};

// An open input: destroying it closes the port, and no message is delivered after that.
class IMidiInput {
public:
    virtual ~IMidiInput() = default;
    virtual std::string Name() const = 0;
};

// An open output: destroying it closes the port.
class IMidiOutput {
public:
    virtual ~IMidiOutput() = default;
    virtual std::string Name() const = 0;
    // Raises foundation::Exception when the port does not take the message.
    virtual void Send(const TMidiMessage& AMessage) = 0;
};

// Called on the main thread with each message, in the order the port delivered them.
using TMidiReceive = std::function<void(const TMidiMessage& AMessage)>;

// Entry points, set by an installer (the RtMidi backend in the programs, the fake in tests).
// The ports listed now, by name; none when the system has no MIDI at all.
extern foundation::TEntryFunction<TMidiPortNames()> MidiPorts;
// The input port named exactly AName; raises foundation::Exception when it is not there or cannot be
// opened.
extern foundation::TEntryFunction<std::unique_ptr<IMidiInput>(const std::string& AName,
                                                              TMidiReceive AReceive)>
    OpenMidiInput;
// The output port named exactly AName; raises as OpenMidiInput.
extern foundation::TEntryFunction<std::unique_ptr<IMidiOutput>(const std::string& AName)> OpenMidiOutput;

} // namespace platform
