// TInstance: a named node of a device's instance tree, living on the device's message bus. It takes
// the device's name from the bus and publishes its own changes there.
#pragma once

#include "instances/Rig.Intf.h"

namespace instances {

inline constexpr const char* BaseInstanceDescription = "Base Instance";
inline constexpr const char* UnknownInstanceType = "Unknown type";

class TInstance : public foundation::TIaAObject,
                  public virtual IInstance,
                  public virtual foundation::IIaAFullUpdate {
public:
    TInstance(IInterface* AController, IPtr<IMsgServer> AMsgServer);
    ~TInstance() override;

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IXMLPersist: instances are not stored by these programs.
    void SaveToXML(foundation::IXMLNode*) override {}
    void LoadFromXML(foundation::IXMLNode*, const foundation::TFormatVersion&) override {}

    // IInstance
    std::string GetName() override;
    void SetName(const std::string& Value) override;
    IPtr<IMsgServer> MsgServer() override { return FMsgServer; }
    std::string NameHalf() override;
    std::string NameLong() override;
    int32_t GetInstanceNumber() override { return FInstanceNumber; }
    void SetInstanceNumber(int32_t Value) override { FInstanceNumber = Value; }
    int32_t ChildsCount() override { return int32_t(FChilds.size()); }
    IPtr<IInstance> getChilds(int32_t Index) override;
    IInstance* GetParent() override { return FParent; }
    void SetParent(IInstance* Value) override;
    std::string GetInstanceTypeName() override { return FInstanceTypeName; }
    std::string GetInstanceDescription() override { return FInstanceDescription; }
    void SetInstanceTypeName(const std::string& Value) override { FInstanceTypeName = Value; }
    void SetInstanceDescription(const std::string& Value) override { FInstanceDescription = Value; }
    bool GetModified() override { return FModified; }
    void SetModified(bool Value) override;
    bool GetIsLocked() override { return FIsLocked; }
    void SetIsLocked(bool Value) override;
    bool GetCanDelete() override { return FCanDelete; }
    void SetCanDelete(bool Value) override { FCanDelete = Value; }
    bool GetIsStored() override { return FIsStored; }
    void SetIsStored(bool Value) override { FIsStored = Value; }
    bool GetAllowLoadName() override { return FAllowLoadName; }
    void SetAllowLoadName(bool Value) override { FAllowLoadName = Value; }
    void AddChild(IInstance* AChild) override;
    bool DeleteChild(IInstance* AChild) override;
    void Clear() override;
    void RenumberChilds() override;

    // IInstance and IIaAFullUpdate
    bool IsUpdating() override { return FUpdate != 0; }
    void BeginUpdate() override;
    void EndUpdate() override;

protected:
    void DoBeforeControllerDestruction() override;
    void DoAfterControllerConstruction() override;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;
    virtual void NameChanged() {}
    virtual void Changed();

    void Notify(const TGUID& AType, const foundation::TMsgParams& AParams);

private:
    // Ends the bus suspension taken at construction (once).
    void ReleaseBus();
    void DetachChilds();
    // Whether AInstance is this instance or one of its ancestors.
    bool IsSelfOrAncestor(IInstance* AInstance);
    bool IsChild(IInstance* AInstance) const;

    std::string FName;
    IPtr<IMsgServer> FMsgServer;
    IInstance* FSelfAsInstance = nullptr; // not counted: it would count ourselves
    std::vector<IPtr<IInstance>> FChilds;
    int32_t FInstanceCount = 0;
    int32_t FInstanceNumber = 0;
    std::string FInstanceDescription = BaseInstanceDescription;
    std::string FInstanceTypeName = UnknownInstanceType;
    IInstance* FParent = nullptr; // not counted: the parent counts us
    bool FModified = false;
    bool FCanDelete = true;
    bool FIsStored = true;
    bool FIsLocked = false;
    int32_t FUpdate = 0;
    bool FSettingParent = false;
    bool FAllowLoadName = true;
    bool FHoldingBus = false;
};

} // namespace instances
