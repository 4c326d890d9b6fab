#include "dmx/DMXOutput.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/Loop.h"

namespace dmx {

using foundation::Supports;

static TDMXOutput* gDMXOutput = nullptr;

TDMXOutput* DMXOutput() {
    return gDMXOutput;
}

void InstallDMXOutput() {
    if (!gDMXOutput) gDMXOutput = new TDMXOutput();
}

void FinalizeDMXOutput() {
    if (!gDMXOutput) return;
    gDMXOutput->FShuttingDown = true;
    if (gDMXOutput->FDMXInterfacesList.empty()) {
        delete gDMXOutput;
        gDMXOutput = nullptr;
    }
}

TDMXOutput::~TDMXOutput() {
    // An output still awaited is forgotten without a word: nobody is told of a change while the
    // registry itself goes, only of the active output letting go.
    if (FActiveDMXInterface) SetActiveDMXInterface(nullptr);
    if (gDMXOutput == this) gDMXOutput = nullptr;
}

// The entry's own IDMXInterface. Entries are compared by it rather than by their root identity,
// so that two outputs of one device remain two entries.
static IDMXInterface* AsDMXInterface(IDMXNamedInterface* entry) {
    void* out = nullptr;
    if (entry->QueryInterface(IDMXInterface::IID, &out) != foundation::S_OK) return nullptr;
    auto* intf = static_cast<IDMXInterface*>(out);
    intf->Release(); // registry references are not counted
    return intf;
}

void TDMXOutput::AddDMXInterface(IDMXNamedInterface* ADMXInterface) {
    if (!ADMXInterface) return;
    if (std::find(FDMXInterfacesList.begin(), FDMXInterfacesList.end(), ADMXInterface) !=
        FDMXInterfacesList.end())
        return;
    FDMXInterfacesList.push_back(ADMXInterface);
    if (OnInterfaceChange) OnInterfaceChange(this, ADMXInterface, deAdded);
    // A discovered controller's output registers before the report that names its device has
    // reached it: whether it is the awaited one is asked a loop turn later, with the hardware ID
    // it has then.
    if (Waiting())
        platform::Post([ADMXInterface] {
            if (TDMXOutput* output = DMXOutput()) output->ResumeIfAwaited(ADMXInterface);
        });
}

void TDMXOutput::ResumeIfAwaited(IDMXNamedInterface* AEntry) {
    // Listed still (it may have gone meanwhile), and nobody chose another since.
    if (!Waiting() ||
        std::find(FDMXInterfacesList.begin(), FDMXInterfacesList.end(), AEntry) == FDMXInterfacesList.end())
        return;
    IDMXInterface* intf = AsDMXInterface(AEntry);
    if (intf && AEntry->GetHardwareID() == FChosenID) Activate(intf, true);
}

void TDMXOutput::RemoveDMXInterface(IDMXNamedInterface* ADMXInterface) {
    if (!ADMXInterface) return;
    // An interface that goes stops being the active one even when it was taken out of the list
    // before (an adapter unplugged while its output was still held): the registry must never
    // point at an object that is about to be freed. That holds when a listener raises, too: the
    // interface leaves all the same, and the first error is passed on once it has gone.
    std::exception_ptr failure;
    IDMXInterface* const going = AsDMXInterface(ADMXInterface);
    if (FActiveDMXInterface && going == FActiveDMXInterface) {
        // Not the user's choice: the registry waits for it, keeping what the desk holds.
        if (!FShuttingDown && !FChosenID.empty()) {
            FWaitingFor = ADMXInterface->GetName();
            FKeptDMX = going->GetDMX();
            FKeptDMX.resize(DMXChannels);
            FKeptMaster = going->GetDMXMaster();
        }
        struct TLeaving {
            bool& Flag;
            ~TLeaving() { Flag = false; }
        } leaving{FLeaving = true};
        try {
            SetActiveDMXInterface(nullptr);
        } catch (...) {
            failure = std::current_exception();
            if (FActiveDMXInterface == going) {
                // Its deactivation raised before the listeners heard of it: they hear it now.
                FActiveDMXInterface = nullptr;
                try {
                    if (OnActiveInterfaceChange) OnActiveInterfaceChange(this);
                } catch (...) {
                }
            }
        }
    }
    auto it = std::find(FDMXInterfacesList.begin(), FDMXInterfacesList.end(), ADMXInterface);
    if (it != FDMXInterfacesList.end()) {
        FDMXInterfacesList.erase(it);
        try {
            if (OnInterfaceChange) OnInterfaceChange(this, ADMXInterface, deRemoved);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (FShuttingDown && FDMXInterfacesList.empty()) delete this;
    }
    if (failure) std::rethrow_exception(failure);
}

void TDMXOutput::DMXInterfaceClear() {
    SetActiveDMXInterface(nullptr);
    FDMXInterfacesList.clear();
}

int32_t TDMXOutput::IndexOf(IDMXInterface* AInterface) {
    if (!AInterface) return -1;
    for (size_t i = 0; i < FDMXInterfacesList.size(); ++i)
        if (AsDMXInterface(FDMXInterfacesList[i]) == AInterface) return int32_t(i);
    return -1;
}

int32_t TDMXOutput::IndexOf(const std::string& AIntfName) {
    for (size_t i = 0; i < FDMXInterfacesList.size(); ++i)
        if (FDMXInterfacesList[i]->GetName() == AIntfName) return int32_t(i);
    return -1;
}

int32_t TDMXOutput::IndexOfAddress(const std::string& AHardwareAddress) {
    for (size_t i = 0; i < FDMXInterfacesList.size(); ++i)
        if (FDMXInterfacesList[i]->GetHardwareID() == AHardwareAddress) return int32_t(i);
    return -1;
}

IDMXNamedInterface* TDMXOutput::getDMXInterface(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FDMXInterfacesList.size()) return nullptr;
    return FDMXInterfacesList[size_t(Index)];
}

IDMXNamedInterface* TDMXOutput::getDMXInterfaceN(const std::string& Name) {
    return getDMXInterface(IndexOf(Name));
}

IDMXNamedInterface* TDMXOutput::getDMXInterfaceHId(const std::string& HardwareID) {
    return getDMXInterface(IndexOfAddress(HardwareID));
}

void TDMXOutput::SetActiveDMXInterface(IDMXInterface* Value) {
    if (Value == FActiveDMXInterface) {
        // None chosen while an output is awaited: the wait ends.
        if (!Value && !FLeaving && Waiting()) {
            Choose({});
            if (OnActiveInterfaceChange) OnActiveInterfaceChange(this);
        }
        return;
    }
    // Only a listed interface is known to be alive for as long as the registry holds it.
    if (Value && IndexOf(Value) < 0) throw foundation::Exception(NotListedText);
    Activate(Value, false);
}

void TDMXOutput::Activate(IDMXInterface* Value, bool AResume) {
    const std::string chosen = Value ? getDMXInterface(IndexOf(Value))->GetHardwareID() : std::string();
    // The outgoing interface calls back here with none: remembered after it, the choice stands.
    if (FActiveDMXInterface) FActiveDMXInterface->SetActive(false);
    FActiveDMXInterface = Value;
    if (Value) Value->SetActive(true);
    // The rig is made to match the desk before the windows show the returned output's values.
    // Channel by channel: a whole-universe report is not something every output sends on.
    if (AResume && FActiveDMXInterface == Value) {
        const TBytes kept = std::exchange(FKeptDMX, {});
        for (int32_t i = 0; i < DMXChannels && FActiveDMXInterface == Value; ++i)
            Value->setDMXCh(i, kept[size_t(i)]);
        if (FActiveDMXInterface == Value) Value->SetDMXMaster(FKeptMaster);
    }
    if (!FLeaving) Choose(chosen);
    if (OnActiveInterfaceChange) OnActiveInterfaceChange(this);
}

void TDMXOutput::Choose(const std::string& AHardwareID) {
    FChosenID = AHardwareID;
    FWaitingFor.clear();
    FKeptDMX.clear();
}

uint8_t TDMXOutput::getDMXCh(int32_t Index) {
    if (Waiting()) {
        if (Index == DMXChMaster) return FKeptMaster;
        return Index >= 0 && Index < DMXChannels ? FKeptDMX[size_t(Index)] : 0;
    }
    return FActiveDMXInterface ? FActiveDMXInterface->getDMXCh(Index) : 0;
}

void TDMXOutput::setDMXCh(int32_t Index, uint8_t Value) {
    if (Waiting()) {
        if (Index == DMXChMaster)
            FKeptMaster = Value;
        else if (Index == DMXChAllChannels)
            std::fill(FKeptDMX.begin(), FKeptDMX.end(), Value);
        else if (Index >= 0 && Index < DMXChannels)
            FKeptDMX[size_t(Index)] = Value;
        return;
    }
    if (FActiveDMXInterface) FActiveDMXInterface->setDMXCh(Index, Value);
}

TBytes TDMXOutput::GetDMX() {
    if (Waiting()) return FKeptDMX;
    return FActiveDMXInterface ? FActiveDMXInterface->GetDMX() : TBytes();
}

void TDMXOutput::SetDMX(const TBytes& Value) {
    if (Waiting()) {
        std::fill(FKeptDMX.begin(), FKeptDMX.end(), 0);
        std::copy_n(Value.begin(), std::min(Value.size(), FKeptDMX.size()), FKeptDMX.begin());
        return;
    }
    if (FActiveDMXInterface) FActiveDMXInterface->SetDMX(Value);
}

uint8_t TDMXOutput::GetDMXMaster() {
    if (Waiting()) return FKeptMaster;
    return FActiveDMXInterface ? FActiveDMXInterface->GetDMXMaster() : 0;
}

void TDMXOutput::SetDMXMaster(uint8_t Value) {
    if (Waiting()) {
        FKeptMaster = Value;
        return;
    }
    if (FActiveDMXInterface) FActiveDMXInterface->SetDMXMaster(Value);
}

} // namespace dmx
