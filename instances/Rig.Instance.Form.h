// TInstForm, the form holder of a role: it makes the role's windows from its window class, lets
// them go when the program frees them, and frees the ones it made when the role goes.
#pragma once

#include "instances/Rig.Intf.h"

namespace instances {

class TInstForm : public foundation::TIaAObject, public virtual IInstForm, public virtual INotifyFormFree {
public:
    TInstForm(IInterface* AController, const TFormClass& AFormClass);

    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IXMLPersist: nothing is stored.
    void SaveToXML(foundation::IXMLNode*) override {}
    void LoadFromXML(foundation::IXMLNode*, const foundation::TFormatVersion&) override {}

    // IInstForm
    const TFormClass& FormClass() override { return FFormClass; }
    TFormObject* Form() override;
    TFormObject* CreateNewForm(bool AShareForm) override;
    bool CanReuseForm(TFormObject* AForm) override;

    // INotifyFormFree
    void FormFree(TFormObject* AForm) override;

    size_t FormCount() const { return FFormList.size(); }

protected:
    void AfterConstructionSafe() override;
    void DoBeforeControllerDestruction() override;
    void BeforeDestruction() override;

private:
    void FreeForms();

    std::vector<TFormObject*> FFormList; // made here and not shared
    TFormClass FFormClass;
    bool FListening = false;
};

} // namespace instances
