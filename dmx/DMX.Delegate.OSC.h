// OSC output to a PX-series controller: TDMXOSCDelegate sends every change of its DMX interface as
// a one-method bundle and writes the controller's acknowledgements back into the interface;
// TDMXStorageDelegateOSC adds the controller's show memory (play, edit, backup and restore).
#pragma once

#include "foundation/EntryPoint.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dmx/Intf.DMX.h"
#include "osc/Intf.OSC.h"

namespace dmx {

// One scene of the controller's memory as the backup file holds it: 524 bytes, little-endian,
// written and read field by field so that no compiler padding reaches the file.
struct TSceneInfo {
    static constexpr size_t Size = 524;
    uint8_t Used = 0, Prev = 0, Next = 0, Show = 0;
    uint32_t Duration = 0;      // stand time
    uint32_t Fade_duration = 0; // fade time
    std::array<uint8_t, DMXChannels> Data{};

    std::array<uint8_t, Size> ToBytes() const;
    static TSceneInfo FromBytes(const uint8_t* ABytes); // Size bytes
};

class TDMXOSCDelegate : public foundation::TIaAObject, public virtual IDMXInterfaceDelegate {
public:
    TDMXOSCDelegate(IInterface* AController, osc::IOSCServer* AOSCServer);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    void ChangedDMX(int32_t Index, int32_t Value) override;
    void ChangedActive() override;
    void ChangedBlackOut() override;

    bool GetHasMultiArrays() const { return FHasMultiArrays; }

protected:
    void DoAfterControllerConstruction() override;
    void DoBeforeControllerDestruction() override { Unbind(); }
    void BeforeDestruction() override { Unbind(); }

    virtual void DoDMXMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoBlackOutMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void CreateOSCMethods();

    // Registers a method with the device's receiver and remembers it, so that it is taken out again
    // before this delegate goes: the receiver may outlive us, and its callbacks point at us.
    void AddOSCMethod(const osc::TOSCMethodFootprint& AFootprint, osc::TOSCCallBack ACallback);
    void DeleteOSCMethod(const osc::TOSCMethodFootprint& AFootprint);
    // Sends AMethod alone in a bundle with time tag 1 (immediately); the result is not examined.
    void SendOne(const IPtr<osc::IOSCMethod>& AMethod);
    // A method built from AFootprint, not fed back locally, with its first argument filled.
    static IPtr<osc::IOSCMethod> Build(const osc::TOSCMethodFootprint& AFootprint);
    void SendFloat(const osc::TOSCMethodFootprint& AFootprint, float AValue);
    void SendInt(const osc::TOSCMethodFootprint& AFootprint, int32_t AValue);

    IDMXInterface* FDMXInterface = nullptr;
    osc::IOSCServer* FOSCServer = nullptr;
    osc::IOSCMethodReceiverDefault* FOSCMethodReceiver = nullptr;
    bool FHasMultiArrays = false;

private:
    void Unbind();
    std::vector<IPtr<osc::IOSCMethod>> FRegistered;
};

class TDMXStorageDelegateOSC : public TDMXOSCDelegate, public virtual IDMXStorageInterfaceDelegate {
public:
    TDMXStorageDelegateOSC(IInterface* AController, osc::IOSCServer* AOSCServer, int32_t ANScenes,
                           uint32_t ANShows);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    void ChangedDMX(int32_t Index, int32_t Value) override { TDMXOSCDelegate::ChangedDMX(Index, Value); }
    void ChangedActive() override { TDMXOSCDelegate::ChangedActive(); }
    void ChangedBlackOut() override { TDMXOSCDelegate::ChangedBlackOut(); }

    void GetShowsScenesCount(int32_t& AShows, int32_t& AScenes) override;
    void PlayShow(int32_t AShow, bool AStopAndGo) override;
    void PlayScene(int32_t AScene) override;
    void PlayMakeAction(TPlayAction AAction) override;
    void ClearMemory() override;
    void SaveCuesToStream(foundation::TStream& AStream) override;
    void LoadCuesFromStream(foundation::TStream& AStream) override;
    void SetEditMode(bool Value) override;
    void SetLiveMode(bool Value) override;
    void EditShow(int32_t AShow) override;
    void EditScene(int32_t AScene) override;
    void EditMakeAction(TEditAction AAction) override;
    void EditSetParameter(TEditParameter AParameter, float AValue) override;

protected:
    void DoAfterControllerConstruction() override;
    void CreateOSCMethods() override;

    virtual void DoFadeMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoStandMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoEditSceneMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoEditShowMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoGoLiveMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoSceneMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);
    virtual void DoSpeedMethod(osc::IOSCServer* AServer, osc::IOSCMethod* AMethod);

    IDMXStorageInterface* FStorageInterface = nullptr;
    int32_t FNScenes;
    uint32_t FNShows;

private:
    struct TTransfer;
    // Runs AReceived with the storage interface's delegate-updating flag set.
    void Updating(const std::function<void(IDMXStorageInterface*)>& AReceived);
    bool FTransferring = false;
};

// The show-memory methods a controller of the PX-40 class answers, in the order its type lists
// them (after the transport's "/osc/fport").
const std::vector<const osc::TOSCMethodFootprint*>& StorageFootprints();

// Entry points, set by InstallDMXOSC(). The delegates become parts of AController, whose root must
// answer IDMXInterface (and IDMXStorageInterface) and IOSCMethodReceiverDefault.
extern foundation::TEntryPoint<IPtr<IDMXInterfaceDelegate>(IInterface* AController,
                                                           osc::IOSCServer* AOSCServer)>
    NewDMXOSCDelegate;
extern foundation::TEntryPoint<IPtr<IDMXStorageInterfaceDelegate>(
    IInterface* AController, osc::IOSCServer* AOSCServer, int32_t ANScenes, uint32_t ANShows)>
    NewDMXStorageDelegateOSC;

// A one-output show-memory controller on UDP: a default receiver, a UDP transport sending to
// AAddress:APort from ALocalPort with the receiver added, the storage delegate (100 shows, 100
// scenes) and its storage interface, as parts of one object named "PX-40 ADDRESS" with hardware
// id "ADDRESS:PORT". Raises when the local port cannot be opened. Needs InstallOSCServers().
extern foundation::TEntryPoint<IPtr<IDMXNamedInterfaceDelegate>(const std::string& AAddress, uint16_t APort,
                                                                uint16_t ALocalPort)>
    NewOSCShowOutput;

void InstallDMXOSC();

} // namespace dmx
