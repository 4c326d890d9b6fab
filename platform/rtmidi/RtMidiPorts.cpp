#include "platform/rtmidi/RtMidiPorts.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/HandOver.h"
#include "platform/Midi.h"

namespace platform::rtmidi {

namespace {

using foundation::Exception;

// The libraries' own complaints (no sequencer device, no JACK server) would reach the terminal on
// every listing; the seam reports what matters as errors of its own.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

// What a port object reported through RtMidi's error callback; warnings are not failures.
struct TErrors {
    std::string Error;
    static void Note(RtMidiError::Type AType, const std::string& AText, void* AUser) {
        if (AType == RtMidiError::WARNING || AType == RtMidiError::DEBUG_WARNING) return;
        static_cast<TErrors*>(AUser)->Error = AText;
    }
};

struct TState {
    std::string Client;
    std::unique_ptr<RtMidiIn> AlsaIn, JackIn;
    std::unique_ptr<RtMidiOut> AlsaOut, JackOut;
    bool AlsaTried = false;
    TErrors Ignored;
};
std::unique_ptr<TState> GState;

TState& State() {
    if (!GState) throw Exception("The MIDI ports are not installed");
    return *GState;
}

// ALSA's names end with the client and port numbers ("Box:Box MIDI 1 20:0"), which change when the
// box is plugged in again: the seam names ports without them, so a port is found again by name.
std::string StableName(RtMidi::Api AApi, const std::string& AName) {
    if (AApi != RtMidi::LINUX_ALSA) return AName;
    // Drops a trailing " DIGITS:DIGITS".
    const auto digitsBefore = [&](size_t AEnd) {
        size_t i = AEnd;
        while (i > 0 && AName[i - 1] >= '0' && AName[i - 1] <= '9')
            --i;
        return i;
    };
    const size_t port = digitsBefore(AName.size());
    if (port == AName.size() || port == 0 || AName[port - 1] != ':') return AName;
    const size_t client = digitsBefore(port - 1);
    if (client == port - 1 || client == 0 || AName[client - 1] != ' ') return AName;
    return AName.substr(0, client - 1);
}

// The program's own ports ("Lumacue512:in", JACK's "Lumacue512-01:out") are not offered.
bool Own(const std::string& AClient, const std::string& AName) {
    if (AName.rfind(AClient, 0) != 0) return false;
    const std::string rest = AName.substr(AClient.size());
    return !rest.empty() && (rest[0] == ':' || rest[0] == '-');
}

template <class TPort>
std::vector<std::string> Names(RtMidi::Api AApi, TPort& APort, const std::string& AClient) {
    std::vector<std::string> names;
    const unsigned count = APort.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (std::string name = StableName(AApi, APort.getPortName(i)); !Own(AClient, name))
            names.push_back(name);
    return names;
}

// The index of the port named AName as APort lists it, or -1.
template <class TPort> int IndexOf(RtMidi::Api AApi, TPort& APort, const std::string& AName) {
    const unsigned count = APort.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (StableName(AApi, APort.getPortName(i)) == AName) return int(i);
    return -1;
}

template <class TPort>
std::unique_ptr<TPort> NewPort(RtMidi::Api AApi, const std::string& AClient, TErrors& AErrors) {
    auto port = std::make_unique<TPort>(AApi, AClient);
    port->setErrorCallback(&TErrors::Note, &AErrors);
    return port;
}

bool JackRunning() {
    jack_status_t status;
    jack_client_t* probe = jack_client_open("lumacue-probe", JackNoStartServer, &status);
    if (!probe) return false;
    jack_client_close(probe);
    return true;
}

void MakeJackListers(TState& S);

// Makes the listing clients that are missing: ALSA once (a machine without a sequencer device does
// not get one while the program runs), JACK whenever a server is there and none was made yet.
void MakeListers(TState& S) {
    if (!S.AlsaTried) {
        S.AlsaTried = true;
        // Without the sequencer's device RtMidi would only print its failure on the terminal.
        std::error_code ec;
        if (!std::filesystem::exists("/dev/snd/seq", ec)) return MakeJackListers(S);
        try {
            S.AlsaIn = NewPort<RtMidiIn>(RtMidi::LINUX_ALSA, S.Client, S.Ignored);
            S.AlsaOut = NewPort<RtMidiOut>(RtMidi::LINUX_ALSA, S.Client, S.Ignored);
        } catch (const RtMidiError&) {
            S.AlsaIn.reset();
            S.AlsaOut.reset();
        }
    }
    MakeJackListers(S);
}

void MakeJackListers(TState& S) {
    if (!S.JackIn && JackRunning()) {
        try {
            S.JackIn = NewPort<RtMidiIn>(RtMidi::UNIX_JACK, S.Client, S.Ignored);
            S.JackOut = NewPort<RtMidiOut>(RtMidi::UNIX_JACK, S.Client, S.Ignored);
        } catch (const RtMidiError&) {
            S.JackIn.reset();
            S.JackOut.reset();
        }
    }
}

TMidiPortNames ListPorts() {
    TState& s = State();
    MakeListers(s);
    TMidiPortNames names;
    auto add = [](std::vector<std::string>& to, std::vector<std::string> more) {
        to.insert(to.end(), more.begin(), more.end());
    };
    if (s.AlsaIn) add(names.Inputs, Names(RtMidi::LINUX_ALSA, *s.AlsaIn, s.Client));
    if (s.AlsaOut) add(names.Outputs, Names(RtMidi::LINUX_ALSA, *s.AlsaOut, s.Client));
    if (s.JackIn) add(names.Inputs, Names(RtMidi::UNIX_JACK, *s.JackIn, s.Client));
    if (s.JackOut) add(names.Outputs, Names(RtMidi::UNIX_JACK, *s.JackOut, s.Client));
    return names;
}

// The back-end that lists AName (ALSA first); raises when none does.
template <class TPort>
RtMidi::Api Locate(TState& S, TPort* AAlsa, TPort* AJack, const std::string& AName, const char* AWhat) {
    MakeListers(S);
    if (AAlsa && IndexOf(RtMidi::LINUX_ALSA, *AAlsa, AName) >= 0) return RtMidi::LINUX_ALSA;
    if (AJack && IndexOf(RtMidi::UNIX_JACK, *AJack, AName) >= 0) return RtMidi::UNIX_JACK;
    throw Exception(std::string("There is no MIDI ") + AWhat + " named " + AName);
}

class TInput : public IMidiInput {
public:
    TInput(const std::string& AName, TMidiReceive AReceive)
        : FName(AName),
          FHandOver(MidiInputQueue, [receive = std::move(AReceive)](TMidiMessage& m) { receive(m); }),
          FSender(FHandOver.Sender()) {
        TState& s = State();
        const RtMidi::Api api = Locate(s, s.AlsaIn.get(), s.JackIn.get(), AName, "input");
        try {
            FIn = NewPort<RtMidiIn>(api, s.Client, FErrors);
            FIn->ignoreTypes(true, true, true);
            // The listing may have moved since it was read: find the port again in this client's.
            const int i = IndexOf(api, *FIn, AName);
            FIn->setCallback(&TInput::OnMessage, &FSender);
            if (i >= 0) FIn->openPort(unsigned(i), "in");
        } catch (const RtMidiError& e) {
            FErrors.Error = e.getMessage();
        }
        if (!FIn || !FIn->isPortOpen()) {
            Close();
            throw Exception("Cannot open the MIDI input " + AName +
                            (FErrors.Error.empty() ? std::string() : ": " + FErrors.Error));
        }
    }
    ~TInput() override { Close(); }
    std::string Name() const override { return FName; }

private:
    // On the port's thread (ALSA's reader, JACK's process thread).
    static void OnMessage(double, std::vector<unsigned char>* AMessage, void* AUser) {
        if (AMessage)
            static_cast<THandOver<TMidiMessage>::TSender*>(AUser)->Put(
                TMidiMessage(AMessage->begin(), AMessage->end()));
    }
    // The port's thread has ended when this returns.
    void Close() {
        if (!FIn) return;
        FIn->cancelCallback();
        FIn->closePort();
        FIn.reset();
    }

    std::string FName;
    TErrors FErrors;
    THandOver<TMidiMessage> FHandOver;
    THandOver<TMidiMessage>::TSender FSender;
    std::unique_ptr<RtMidiIn> FIn;
};

class TOutput : public IMidiOutput {
public:
    explicit TOutput(const std::string& AName) : FName(AName) {
        TState& s = State();
        const RtMidi::Api api = Locate(s, s.AlsaOut.get(), s.JackOut.get(), AName, "output");
        try {
            FOut = NewPort<RtMidiOut>(api, s.Client, FErrors);
            if (const int i = IndexOf(api, *FOut, AName); i >= 0) FOut->openPort(unsigned(i), "out");
        } catch (const RtMidiError& e) {
            FErrors.Error = e.getMessage();
        }
        if (!FOut || !FOut->isPortOpen())
            throw Exception("Cannot open the MIDI output " + AName +
                            (FErrors.Error.empty() ? std::string() : ": " + FErrors.Error));
    }
    ~TOutput() override {
        if (FOut) FOut->closePort();
    }
    std::string Name() const override { return FName; }
    void Send(const TMidiMessage& AMessage) override {
        FErrors.Error.clear();
        try {
            FOut->sendMessage(AMessage.data(), AMessage.size());
        } catch (const RtMidiError& e) {
            FErrors.Error = e.getMessage();
        }
        if (!FErrors.Error.empty())
            throw Exception("Cannot send to the MIDI output " + FName + ": " + FErrors.Error);
    }

private:
    std::string FName;
    TErrors FErrors;
    std::unique_ptr<RtMidiOut> FOut;
};

} // namespace

void InstallRtMidi(const std::string& AClient) {
    snd_lib_error_set_handler(&QuietAlsa);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
    GState = std::make_unique<TState>();
    GState->Client = AClient;
    MidiPorts = &ListPorts;
    OpenMidiInput = [](const std::string& AName, TMidiReceive AReceive) -> std::unique_ptr<IMidiInput> {
        return std::make_unique<TInput>(AName, std::move(AReceive));
    };
    OpenMidiOutput = [](const std::string& AName) -> std::unique_ptr<IMidiOutput> {
        return std::make_unique<TOutput>(AName);
    };
}

void FinalizeRtMidi() {
    MidiPorts = nullptr;
    OpenMidiInput = nullptr;
    OpenMidiOutput = nullptr;
    GState.reset();
}

} // namespace platform::rtmidi
