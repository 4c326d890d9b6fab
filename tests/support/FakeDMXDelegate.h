// A transport delegate for tests: it records every call it receives and, when asked to, writes
// accepted values back into its interface as a device acknowledgement would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dmx/Intf.DMX.h"
#include "foundation/Exceptions.h"

namespace testsupport {

using namespace dmx;
using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;

// A transport delegate that records each call it receives as text in Calls and, when Echo is set,
// writes channel values back into its interface.
class TFakeDMXDelegate : public foundation::TIaAObject,
                         public virtual IDMXNamedInterfaceDelegate,
                         public virtual IDMXStorageInterfaceDelegate {
public:
    // When named is false the named-delegate interface is not offered; shows and scenes are only
    // what GetShowsScenesCount reports.
    explicit TFakeDMXDelegate(std::string name = "Fake", bool named = true, int shows = 24, int scenes = 100)
        : FName(std::move(name)), FNamed(named), FShows(shows), FScenes(scenes) {}

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        // The named interface depends on FNamed, so a delegate built with named=false answers a
        // query like a plain transport, while the base and storage interfaces are offered in both
        // cases and anything else falls to TIaAObject.
        if (FNamed && OfferInterface<IDMXNamedInterfaceDelegate>(this, IID, Obj)) return S_OK;
        if (OfferInterface<IDMXInterfaceDelegate>(this, IID, Obj) ||
            OfferInterface<IDMXStorageInterfaceDelegate>(this, IID, Obj))
            return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    // Each entry has the form "Name(arg,arg)" with booleans as 1 or 0, in the order the calls
    // arrived.
    std::vector<std::string> Calls;
    IDMXInterface* Intf = nullptr; // the interface built on this delegate, for write-backs
    bool Echo = false;             // acknowledge every channel change at once
    int EchoOffset = 0;            // an acknowledgement that differs from what was sent
    std::string FailActivation;    // raised when activated, as a transport that cannot start

    std::string GetName() override { return FName; }
    void SetName(const std::string& Value) override { FName = Value; }
    std::string GetHardwareID() override { return "hw:" + FName; }

    // Example: with Echo on and EchoOffset 3, ChangedDMX(5,100) records "ChangedDMX(5,100)" and
    // then sets channel 5 of Intf to 103; the sum is cast to uint8_t, so 255+3 becomes 2, and a
    // negative index is recorded but never echoed.
    void ChangedDMX(int32_t Index, int32_t Value) override {
        Calls.push_back("ChangedDMX(" + std::to_string(Index) + "," + std::to_string(Value) + ")");
        if (Echo && Intf && Index >= 0) {
            TDelegateUpdate updating(Intf);
            Intf->setDMXCh(Index, uint8_t(Value + EchoOffset));
        }
    }
    void ChangedActive() override {
        // The state is read from Intf at the time of the call, so with no Intf it records 0; the
        // throw comes after recording, and only when the interface is active.
        const bool active = Intf && Intf->GetActive();
        Calls.push_back(std::string("ChangedActive(") + (active ? "1" : "0") + ")");
        if (active && !FailActivation.empty()) throw foundation::Exception(FailActivation);
    }
    void ChangedBlackOut() override { Calls.push_back("ChangedBlackOut"); }

    void GetShowsScenesCount(int32_t& AShows, int32_t& AScenes) override {
        AShows = FShows;
        AScenes = FScenes;
    }
    void PlayShow(int32_t AShow, bool AStopAndGo) override {
        Calls.push_back("PlayShow(" + std::to_string(AShow) + "," + (AStopAndGo ? "1" : "0") + ")");
    }
    void PlayScene(int32_t AScene) override { Calls.push_back("PlayScene(" + std::to_string(AScene) + ")"); }
    void PlayMakeAction(TPlayAction AAction) override {
        // The names are indexed by the enum value, so their order has to follow TPlayAction's
        // enumerators.
        static const char* names[] = {"paStop", "paNext", "paPrev"};
        Calls.push_back(std::string("PlayMakeAction(") + names[AAction] + ")");
    }
    void ClearMemory() override { Calls.push_back("ClearMemory"); }
    void SaveCuesToStream(foundation::TStream& AStream) override {
        Calls.push_back("SaveCuesToStream");
        // These three bytes always come first, so a test can find them at the start of the stream;
        // OnSaveCues can then append more or throw to make the transfer fail.
        AStream.Write(foundation::TBytes{1, 2, 3});
        if (OnSaveCues) OnSaveCues(AStream);
    }
    std::function<void(foundation::TStream&)> OnSaveCues; // more of the transfer, or its failure
    void LoadCuesFromStream(foundation::TStream& AStream) override {
        // The size is recorded before OnLoadCues runs, so it reflects the stream as handed over.
        Calls.push_back("LoadCuesFromStream(" + std::to_string(AStream.GetSize()) + ")");
        if (OnLoadCues) OnLoadCues(AStream);
    }
    std::function<void(foundation::TStream&)> OnLoadCues; // the transfer's reading, or its failure
    void SetEditMode(bool Value) override {
        Calls.push_back(std::string("SetEditMode(") + (Value ? "1" : "0") + ")");
    }
    void SetLiveMode(bool Value) override {
        Calls.push_back(std::string("SetLiveMode(") + (Value ? "1" : "0") + ")");
    }
    void EditShow(int32_t AShow) override { Calls.push_back("EditShow(" + std::to_string(AShow) + ")"); }
    void EditScene(int32_t AScene) override { Calls.push_back("EditScene(" + std::to_string(AScene) + ")"); }
    void EditMakeAction(TEditAction AAction) override {
        static const char* names[] = {"eaRec", "eaAddScene", "eaDelScene", "eaNext", "eaPrev", "eaDelShow"};
        Calls.push_back(std::string("EditMakeAction(") + names[AAction] + ")");
    }
    void EditSetParameter(TEditParameter AParameter, float AValue) override {
        static const char* names[] = {"epSceneFade", "epSceneStand", "epShowSpeed"};
        // The value is recorded in tenths, truncated by int(): 2.5 gives "25" and 0.99 gives "9".
        Calls.push_back(std::string("EditSetParameter(") + names[AParameter] + "," +
                        std::to_string(int(AValue * 10)) + ")");
    }

    // Returns the calls so far and leaves Calls empty, so each check sees only what happened since
    // the previous Take.
    std::vector<std::string> Take() { return std::exchange(Calls, {}); }

private:
    std::string FName;
    bool FNamed;
    int FShows, FScenes;
};

// A delegate with its DMX interface as a part of it: the shape of a one-output device.
struct TFakeOutput {
    // Root holds the counted reference that keeps the delegate alive; Delegate is a plain pointer
    // for the test, valid while Root lives.
    IPtr<IDMXNamedInterfaceDelegate> Root;
    TFakeDMXDelegate* Delegate = nullptr;
    IPtr<IDMXInterface> Intf;

    explicit TFakeOutput(std::string name = "Fake", bool storage = false) {
        // storage picks NewDMXStorageInterface over NewDMXInterface; Intf is set on the delegate
        // last, so Echo and ChangedActive can reach the interface only once it exists.
        Delegate = foundation::Make<TFakeDMXDelegate>(std::move(name));
        Root = IPtr<IDMXNamedInterfaceDelegate>(Delegate);
        if (storage)
            Intf = NewDMXStorageInterface(Delegate);
        else
            Intf = NewDMXInterface(Delegate);
        Delegate->Intf = Intf.get();
    }
};

} // namespace testsupport
