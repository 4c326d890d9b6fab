/*
 * Implements the role-window base, the PX-series window and the Qt watcher: FormPX40Class builds
 * hidden TFormPX40 windows, and Watch turns a window's QObject::destroyed into FormFreed.
 */
#include "ui/InstanceForms.h"

namespace ui {

using foundation::HRESULT;

TFormInstOwned::TFormInstOwned(const std::string& AClassName, QWidget* Parent)
    : QWidget(Parent), FClassName(AClassName) {}

// Both IIDs give the same IInstOwned pointer; any other clears *Obj and returns E_NOINTERFACE.
HRESULT TFormInstOwned::QueryInterface(const foundation::TGUID& IID, void** Obj) {
    *Obj = nullptr;
    if (IID == instances::IInstOwned::IID || IID == foundation::IInterface::IID) {
        *Obj = static_cast<instances::IInstOwned*>(this);
        return foundation::S_OK;
    }
    return foundation::E_NOINTERFACE;
}

TFormPX40::TFormPX40(QWidget* Parent) : TFormInstOwned(FormPX40ClassName, Parent) {
    setWindowTitle("Form1");
    resize(600, 400);
    setProperty("styleLookup", "backgroundstyle");
    hide();
}

instances::TFormClass FormPX40Class() {
    return {FormPX40ClassName, []() -> instances::TFormObject* { return new TFormPX40(); }};
}

void TQtFreeComponent::Watch(instances::TFormObject* AForm) {
    // A form that is not a QObject has no destroyed signal and goes unwatched.
    auto* object = dynamic_cast<QObject*>(AForm);
    if (!object) return;
    // Only the pointer's identity is used: by the time the signal comes the window is half gone.
    QObject::connect(object, &QObject::destroyed, &FContext, [this, AForm] { FormFreed(AForm); });
}

} // namespace ui
