// The windows of device roles: TFormInstOwned, the base of every window a form holder makes, the
// PX-series role window, and the program's TFreeComponent, which watches them on QObject::destroyed.
#pragma once

#include <QObject>
#include <QWidget>

#include "instances/Rig.Intf.h"

namespace ui {

// A role window: it knows the instance it shows (not counted; the holder frees the window before
// the instance goes). The window is owned by Qt, so the interface does not count it.
class TFormInstOwned : public QWidget, public instances::TFormObject, public virtual instances::IInstOwned {
    Q_OBJECT
public:
    explicit TFormInstOwned(const std::string& AClassName, QWidget* Parent = nullptr);

    // TFormObject
    std::string FormClassName() const override { return FClassName; }
    instances::IInstOwned* InstOwned() override { return this; }
    void FreeForm() override { delete this; }

    // IInstOwned
    foundation::HRESULT QueryInterface(const foundation::TGUID& IID, void** Obj) override;
    int32_t AddRef() override { return -1; }
    int32_t Release() override { return -1; }
    instances::IInstance* GetInstOwner() override { return FInstance; }
    void SetInstOwner(instances::IInstance* Value) override { FInstance = Value; }

    bool FullLayout() const { return FFullLayout; }
    bool BlockLocked() const { return FBlockLocked; }

private:
    std::string FClassName;
    bool FFullLayout = false;
    instances::IInstance* FInstance = nullptr;
    bool FBlockLocked = false;
};

// The window every PX-series model's form holder is given: empty, hidden, 600 x 400, "Form1".
class TFormPX40 : public TFormInstOwned {
    Q_OBJECT
public:
    explicit TFormPX40(QWidget* Parent = nullptr);
};

inline constexpr const char* FormPX40ClassName = "TFormPX40";
// The class value the light-device models hand to their form holders.
instances::TFormClass FormPX40Class();

// The program's watcher of role windows; create one after the QApplication, free it before.
class TQtFreeComponent : public instances::TFreeComponent {
public:
    void Watch(instances::TFormObject* AForm) override;

private:
    QObject FContext; // the connections go with the component
};

} // namespace ui
