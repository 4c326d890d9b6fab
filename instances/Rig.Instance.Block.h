// TInstBlock, the box of a role with its numbered input and output pins and a position, and TPin.
#pragma once

#include "instances/Rig.Intf.h"

namespace instances {

class TPin : public foundation::TIaAObject, public virtual IPin, public virtual IInstOwned {
public:
    TPin(int32_t ADirection, int32_t ANumber, const std::string& AName, IInstance* AInstance);
    ~TPin() override;

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IPin
    int32_t NConnections() override { return int32_t(FConnections.size()); }
    IPtr<IPin> getconnections(int32_t Index) override;
    int32_t GetNumber() override { return FNumber; }
    void SetNumber(int32_t Value) override { FNumber = Value; }
    int32_t GetPinType() override { return FPinType; }
    void SetPinType(int32_t Value) override { FPinType = Value; }
    int32_t Direction() override { return FDirection; }
    std::string GetPinName() override { return FName; }
    std::string PinNameLong() override;
    void SetPinName(const std::string& Value) override;
    bool CanConnect(IPin* APin) override;
    bool AddConnection(IPin* APin) override;
    void RemoveConnection(IPin* APin) override;
    void ClearConnections() override;

    // IInstOwned
    IInstance* GetInstOwner() override { return FInstance; }
    void SetInstOwner(IInstance* Value) override { FInstance = Value; }

protected:
    void BeforeDestruction() override;

private:
    int32_t FDirection;
    std::vector<IPin*> FConnections; // not counted
    std::string FName;
    int32_t FPinType = 0;
    IInstance* FInstance; // not counted: the block lets its pins go before the instance goes
    int32_t FNumber;
    // The pins whose FConnections hold this one (connections are one-way): a pin that goes
    // leaves their lists, so that none keeps a pointer to it.
    std::vector<TPin*> FListedBy;
};

class TInstBlock : public foundation::TIaAObject, public virtual IInstBlock {
public:
    explicit TInstBlock(IInterface* AController);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IXMLPersist: nothing is stored.
    void SaveToXML(foundation::IXMLNode*) override {}
    void LoadFromXML(foundation::IXMLNode*, const foundation::TFormatVersion&) override {}

    // IInstBlock
    int32_t GetNInputs() override { return int32_t(FInputs.size()); }
    void SetNInputs(int32_t Value) override { Resize(FInputs, PinInput, Value); }
    int32_t GetNOutputs() override { return int32_t(FOutputs.size()); }
    void SetNOutputs(int32_t Value) override { Resize(FOutputs, PinOutput, Value); }
    IPtr<IPin> getInputs(int32_t Index) override { return At(FInputs, Index); }
    IPtr<IPin> getOutputs(int32_t Index) override { return At(FOutputs, Index); }
    IPtr<IPin> getPins(int32_t ADirection, int32_t Index) override;
    void SetPosition(TPointF Value) override;
    TPointF GetPosition() override { return FPosition; }

protected:
    void BeforeDestruction() override;

private:
    using TPins = std::vector<IPtr<IPin>>;
    static IPtr<IPin> At(const TPins& APins, int32_t Index);
    void Resize(TPins& APins, int32_t ADirection, int32_t ACount);
    static void Release(TPins& APins, size_t AKeep);

    TPins FInputs, FOutputs;
    TPointF FPosition;
};

} // namespace instances
