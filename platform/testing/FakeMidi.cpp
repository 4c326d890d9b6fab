/*
 * Serves the MIDI hooks from memory: the constructor installs lambdas that open TFakeMidiInput and
 * TFakeMidiOutput on listed ports. Each port snapshots its name's unplug count when opened, so a
 * later Unplug that bumps the count silences it for good. Inputs register in FInputs so Receive
 * can reach them and pass messages through a THandOver to the main thread, outputs append to Sent,
 * and FLock guards the shared lists.
 */
#include "platform/testing/FakeMidi.h"

#include <algorithm>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/HandOver.h"

namespace platform::testing {

class TFakeMidiInput : public IMidiInput {
public:
    // operator[] adds a zero count the first time a name is opened.
    TFakeMidiInput(TFakeMidi& AMidi, std::string AName, TMidiReceive AReceive)
        : FMidi(AMidi), FName(std::move(AName)), FPlug(AMidi.FUnplugs[FName]),
          FHandOver(MidiInputQueue, [receive = std::move(AReceive)](TMidiMessage& m) { receive(m); }) {
        std::lock_guard lock(FMidi.FLock);
        FMidi.FInputs.push_back(this);
    }
    ~TFakeMidiInput() override {
        std::lock_guard lock(FMidi.FLock);
        std::erase(FMidi.FInputs, this);
    }
    std::string Name() const override { return FName; }
    // With the lock held.
    bool Put(TMidiMessage AMessage) {
        // Example: opened at count 0, then Unplug makes it 1; every later message is refused and
        // left out of Receive's count.
        return FPlug == FMidi.FUnplugs[FName] && FHandOver.Put(std::move(AMessage));
    }

private:
    TFakeMidi& FMidi;
    std::string FName;
    const int FPlug;
    THandOver<TMidiMessage> FHandOver;
};

class TFakeMidiOutput : public IMidiOutput {
public:
    TFakeMidiOutput(TFakeMidi& AMidi, std::string AName)
        : FMidi(AMidi), FName(std::move(AName)), FPlug(AMidi.FUnplugs[FName]) {}
    std::string Name() const override { return FName; }
    void Send(const TMidiMessage& AMessage) override {
        std::lock_guard lock(FMidi.FLock);
        if (FPlug == FMidi.FUnplugs[FName]) FMidi.Sent[FName].push_back(AMessage);
    }

private:
    TFakeMidi& FMidi;
    std::string FName;
    const int FPlug;
};

TFakeMidi::TFakeMidi() {
    MidiPorts = [this] {
        std::lock_guard lock(FLock);
        return TMidiPortNames{Inputs, Outputs};
    };
    OpenMidiInput = [this](const std::string& AName, TMidiReceive AReceive) -> std::unique_ptr<IMidiInput> {
        if (FailOpen || !Listed(Inputs, AName))
            throw foundation::Exception("Cannot open MIDI input " + AName);
        // Counted only after the checks pass, so a failed open leaves Opens unchanged.
        ++Opens;
        return std::make_unique<TFakeMidiInput>(*this, AName, std::move(AReceive));
    };
    OpenMidiOutput = [this](const std::string& AName) -> std::unique_ptr<IMidiOutput> {
        if (FailOpen || !Listed(Outputs, AName))
            throw foundation::Exception("Cannot open MIDI output " + AName);
        ++Opens;
        return std::make_unique<TFakeMidiOutput>(*this, AName);
    };
}

TFakeMidi::~TFakeMidi() {
    MidiPorts = nullptr;
    OpenMidiInput = nullptr;
    OpenMidiOutput = nullptr;
}

bool TFakeMidi::Listed(const std::vector<std::string>& AList, const std::string& APort) const {
    std::lock_guard lock(FLock);
    return std::ranges::find(AList, APort) != AList.end();
}

int TFakeMidi::Receive(const std::string& APort, TMidiMessage AMessage) {
    std::lock_guard lock(FLock);
    int reached = 0;
    for (TFakeMidiInput* in : FInputs)
        if (in->Name() == APort && in->Put(AMessage)) ++reached;
    return reached;
}

void TFakeMidi::Unplug(const std::string& APort) {
    std::lock_guard lock(FLock);
    std::erase(Inputs, APort);
    std::erase(Outputs, APort);
    // The count rises even for a name not listed, so ports already open on it die.
    ++FUnplugs[APort];
}

void TFakeMidi::Plug(const std::string& APort) {
    std::lock_guard lock(FLock);
    // The unplug count is left as is, so ports opened before the last Unplug stay dead.
    if (std::ranges::find(Inputs, APort) == Inputs.end()) Inputs.push_back(APort);
    if (std::ranges::find(Outputs, APort) == Outputs.end()) Outputs.push_back(APort);
}

std::vector<TMidiMessage> TFakeMidi::Take(const std::string& APort) {
    std::lock_guard lock(FLock);
    // A port never sent to yields an empty list.
    return std::exchange(Sent[APort], {});
}

int TFakeMidi::OpenInputs(const std::string& APort) const {
    std::lock_guard lock(FLock);
    // Inputs dead from an unplug are counted too, until destroyed.
    return int(std::ranges::count_if(FInputs, [&](TFakeMidiInput* in) { return in->Name() == APort; }));
}

} // namespace platform::testing
