/*
 * TFreeComponent is reached through a global pointer set by its latest constructor, and it relays
 * each freed window to the listeners it holds. TInstForm creates windows through its form class,
 * keeps those that are not shared, and registers with the component once constructed. When a
 * window is freed the component calls FormFree, which drops it from the list. Windows still listed
 * are freed when the controller goes or when the instance is destroyed.
 */
#include "instances/Rig.Instance.Form.h"

#include <algorithm>

namespace instances {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;

// ---- TFreeComponent

namespace {
TFreeComponent* gFreeComponent = nullptr;
} // namespace

TFreeComponent* FreeComponent() {
    // Null before any component is built or after the current one is destroyed.
    return gFreeComponent;
}

TFreeComponent::TFreeComponent() {
    gFreeComponent = this;
}

TFreeComponent::~TFreeComponent() {
    // A component that is no longer current leaves the newer one in place.
    if (gFreeComponent == this) gFreeComponent = nullptr;
}

void TFreeComponent::AddListener(INotifyFormFree* AListener) {
    // Null and already-registered listeners are ignored.
    if (AListener && std::find(FNotificationListeners.begin(), FNotificationListeners.end(), AListener) ==
                         FNotificationListeners.end())
        FNotificationListeners.push_back(AListener);
}

void TFreeComponent::RemoveListener(INotifyFormFree* AListener) {
    std::erase(FNotificationListeners, AListener);
}

void TFreeComponent::FormFreed(TFormObject* AForm) {
    // A listener may remove itself or another one (a holder going with the window it showed).
    const auto listeners = FNotificationListeners;
    // A listener removed while earlier ones ran is skipped, because it is checked against the live
    // list.
    for (INotifyFormFree* l : listeners)
        if (std::find(FNotificationListeners.begin(), FNotificationListeners.end(), l) !=
            FNotificationListeners.end())
            l->FormFree(AForm);
}

// ---- TInstForm

TInstForm::TInstForm(IInterface* AController, const TFormClass& AFormClass)
    : TIaAObject(AController), FFormClass(AFormClass) {}

HRESULT TInstForm::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IInstForm>(this, IID, Obj) ||
        OfferInterface<foundation::IXMLPersist>(this, IID, Obj) ||
        OfferInterface<INotifyFormFree>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TInstForm::AfterConstructionSafe() {
    TIaAObject::AfterConstructionSafe();
    if (TFreeComponent* fc = FreeComponent()) {
        fc->AddListener(static_cast<INotifyFormFree*>(this));
        // Set only when a component existed at construction, so destruction does not try to leave
        // one that was never joined.
        FListening = true;
    }
}

void TInstForm::DoBeforeControllerDestruction() {
    FreeForms();
}

void TInstForm::BeforeDestruction() {
    FreeForms();
    // The component may have gone before us (program end): then there is nothing to leave.
    if (FListening)
        if (TFreeComponent* fc = FreeComponent()) fc->RemoveListener(static_cast<INotifyFormFree*>(this));
    FListening = false;
}

void TInstForm::FreeForms() {
    // Each window, once freed, comes back through FormFree and leaves the list: walk a copy.
    const auto forms = std::exchange(FFormList, {});
    // The list is already empty while windows are freed, so the FormFree calls they trigger find
    // nothing to erase.
    for (TFormObject* form : forms)
        form->FreeForm();
}

TFormObject* TInstForm::Form() {
    // Reuses the first listed window; otherwise creates an unshared one, which may be null if the
    // class cannot create.
    if (!FFormList.empty()) return FFormList.front();
    return CreateNewForm(false);
}

TFormObject* TInstForm::CreateNewForm(bool AShareForm) {
    if (!FFormClass.Create) return nullptr;
    TFormObject* form = FFormClass.Create();
    if (!form) return nullptr;
    // Shared windows are neither listed nor watched, so FreeForms never frees them.
    if (!AShareForm) {
        FFormList.push_back(form);
        if (TFreeComponent* fc = FreeComponent()) fc->Watch(form);
    }
    if (IInstOwned* owned = form->InstOwned())
        if (auto instance = Supports<IInstance>(static_cast<IInstForm*>(this)))
            owned->SetInstOwner(instance.get());
    return form;
}

bool TInstForm::CanReuseForm(TFormObject* AForm) {
    // Reuse is decided by class name alone; null is never reusable.
    return AForm && AForm->FormClassName() == FFormClass.Name;
}

void TInstForm::FormFree(TFormObject* AForm) {
    // Removes every occurrence; a window not listed is ignored.
    std::erase(FFormList, AForm);
}

} // namespace instances
