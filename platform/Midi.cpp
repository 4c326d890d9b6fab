/*
 * Defines the three MIDI entry points, each under its own name, with no body here, so an installer
 * sets them.
 */
#include "platform/Midi.h"

namespace platform {

foundation::TEntryFunction<TMidiPortNames()> MidiPorts{"MidiPorts"};
foundation::TEntryFunction<std::unique_ptr<IMidiInput>(const std::string& AName, TMidiReceive AReceive)>
    OpenMidiInput{"OpenMidiInput"};
foundation::TEntryFunction<std::unique_ptr<IMidiOutput>(const std::string& AName)> OpenMidiOutput{
    "OpenMidiOutput"};

} // namespace platform
