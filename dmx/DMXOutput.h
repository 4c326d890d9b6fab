// The program-wide registry of DMX interfaces and the one active interface the front ends play on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dmx/Intf.DMX.h"

namespace dmx {

enum TDMXInterfaceEvent { deAdded, deRemoved };

inline constexpr const char* NotListedText = "This DMX output is no longer available.";

class TDMXOutput;
using TInterfaceChangeEvent =
    std::function<void(TDMXOutput* Sender, IDMXNamedInterface* AInterface, TDMXInterfaceEvent AEvent)>;

class TDMXOutput {
public:
    TDMXOutput() = default;
    ~TDMXOutput();
    TDMXOutput(const TDMXOutput&) = delete;
    TDMXOutput& operator=(const TDMXOutput&) = delete;

    void AddDMXInterface(IDMXNamedInterface* ADMXInterface);
    void RemoveDMXInterface(IDMXNamedInterface* ADMXInterface);
    void DMXInterfaceClear();
    int32_t IndexOf(IDMXInterface* AInterface);
    int32_t IndexOf(const std::string& AIntfName);
    int32_t IndexOfAddress(const std::string& AHardwareAddress);
    IDMXNamedInterface* getDMXInterface(int32_t Index);
    IDMXNamedInterface* getDMXInterfaceN(const std::string& Name);
    IDMXNamedInterface* getDMXInterfaceHId(const std::string& HardwareID);
    int32_t GetDMXInterfaceCount() const { return int32_t(FDMXInterfacesList.size()); }

    IDMXInterface* GetActiveDMXInterface() const { return FActiveDMXInterface; }
    // Value is an IDMXInterface obtained by QueryInterface, or none. An interface that is not in
    // the list is refused (NotListedText) and nothing changes. Choosing one (or none) this way
    // is what the registry remembers: see GetWaitingFor.
    void SetActiveDMXInterface(IDMXInterface* Value);

    // The name of the active output that left on its own (its device went silent, was unplugged
    // or removed) while the registry waits for an output of the same hardware ID to be listed
    // again; empty when nothing is awaited. Meanwhile the channel access below keeps the universe
    // the output had, with every change made since; the output that returns becomes the active
    // one with that whole universe and master sent to it before anyone hears of the change.
    // Choosing another output, or none, ends the wait.
    const std::string& GetWaitingFor() const { return FWaitingFor; }

    // Channel access on the active interface (0, empty or nothing when none is active; the kept
    // universe while an output is awaited).
    uint8_t getDMXCh(int32_t Index);
    void setDMXCh(int32_t Index, uint8_t Value);
    TBytes GetDMX();
    void SetDMX(const TBytes& Value);
    uint8_t GetDMXMaster();
    void SetDMXMaster(uint8_t Value);

    foundation::TNotifyEvent OnActiveInterfaceChange;
    TInterfaceChangeEvent OnInterfaceChange;

private:
    friend void FinalizeDMXOutput();
    void Activate(IDMXInterface* Value, bool AResume);
    void ResumeIfAwaited(IDMXNamedInterface* AEntry);
    void Choose(const std::string& AHardwareID); // what the user chose; ends any wait
    bool Waiting() const { return !FActiveDMXInterface && !FWaitingFor.empty(); }

    std::vector<IDMXNamedInterface*> FDMXInterfacesList; // not counted: each leaves before it goes
    IDMXInterface* FActiveDMXInterface = nullptr;
    bool FShuttingDown = false;
    // The output chosen last, by hardware ID, and while it is away what the desk holds for it.
    std::string FChosenID;
    std::string FWaitingFor;
    TBytes FKeptDMX;
    uint8_t FKeptMaster = 0;
    bool FLeaving = false; // the active output is leaving on its own: not a choice
};

// The registry; none before InstallDMXOutput() and after it was destroyed at shut-down.
TDMXOutput* DMXOutput();
void InstallDMXOutput();
// Shut-down: the registry goes at once when empty, otherwise with the last interface that leaves.
void FinalizeDMXOutput();

} // namespace dmx
