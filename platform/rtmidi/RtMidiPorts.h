// The MIDI seam on RtMidi: the ALSA sequencer's ports and, while a JACK server runs, JACK's. Each
// open port is a port of the program's own client (AClient:in, AClient:out) connected to the one
// chosen; its thread hands messages to the main thread.
#pragma once

#include <string>

namespace platform::rtmidi {

// Sets MidiPorts, OpenMidiInput and OpenMidiOutput.
void InstallRtMidi(const std::string& AClient);
// Closes the clients that list the ports; the ports the program opened must be closed first.
void FinalizeRtMidi();

} // namespace platform::rtmidi
