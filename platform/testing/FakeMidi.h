// MIDI ports in memory for tests: the test lists ports, plugs and unplugs them, hands messages to
// an input as its port's thread would (through the same hand-over to the main thread as the real
// backend), and reads what each output was sent.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Midi.h"

namespace platform::testing {

class TFakeMidiInput;

class TFakeMidi {
public:
    TFakeMidi();  // installs itself as MidiPorts, OpenMidiInput and OpenMidiOutput
    ~TFakeMidi(); // removes itself; ports still open must be closed first

    // The ports listed; opening one that is not listed raises.
    std::vector<std::string> Inputs, Outputs;
    bool FailOpen = false; // every open raises, as a port taken by another program

    // Any thread: a message from the input port APort, delivered to each open input of that name on
    // the main thread once the loop runs posted work. The number of open inputs it reached.
    int Receive(const std::string& APort, TMidiMessage AMessage);
    // A box unplugged: its ports leave the lists; the inputs and outputs open on them stay dead for
    // good (a real connection ends with its peer): inputs hear nothing more, what outputs send is
    // lost. Only ports opened after it is plugged in again work.
    void Unplug(const std::string& APort);
    // Plugged in (again): listed as an input and an output.
    void Plug(const std::string& APort);

    // What each output port was sent (while plugged), in order.
    std::map<std::string, std::vector<TMidiMessage>> Sent;
    std::vector<TMidiMessage> Take(const std::string& APort);
    int OpenInputs(const std::string& APort) const;
    int Opens = 0; // successful opens of inputs and outputs so far

private:
    friend class TFakeMidiInput;
    friend class TFakeMidiOutput;
    bool Listed(const std::vector<std::string>& AList, const std::string& APort) const;
    mutable std::mutex FLock; // Receive may come from another thread
    std::vector<TFakeMidiInput*> FInputs;
    std::map<std::string, int> FUnplugs; // how often each port went away
};

} // namespace platform::testing
