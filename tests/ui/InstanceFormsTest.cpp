// Role windows made by a form holder under Qt: what the window is, whom it shows, and that the
// holder follows windows that Qt frees.
#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include "apps/common/Parts.h"
#include "foundation/IoC.MsgServer.h"
#include "ui/InstanceForms.h"

using namespace instances;
using foundation::Make;
using foundation::Supports;

namespace {

class TRole : public foundation::TIaAObject {
public:
    explicit TRole(IPtr<IMsgServer> ABus) {
        FInstance = CreateInstance(Identity(), ABus).get();
        FForm = CreateInstForm(Identity(), ui::FormPX40Class()).get();
    }
    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (IID == IInstance::IID) return foundation::QueryPartInterface(FInstance, IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    IInstance* FInstance;
    IInstForm* FForm;
};

} // namespace

TEST(InstanceForms, HolderMakesPX40WindowsAndFollowsQt) {
    apps::TModuleSet modules({apps::parts::MsgServer(), apps::parts::Instances()});
    ui::TQtFreeComponent component;
    auto* role = Make<TRole>(foundation::NewMsgServer());
    IPtr<IInterface> keep(role->Identity());
    TFormObject* form = role->FForm->Form();
    auto* window = dynamic_cast<ui::TFormPX40*>(form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Form1");
    EXPECT_EQ(window->size(), QSize(600, 400));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->property("styleLookup").toString(), "backgroundstyle");
    EXPECT_EQ(window->GetInstOwner(), role->FInstance);
    EXPECT_TRUE(role->FForm->CanReuseForm(form));
    // Qt frees the window: the holder lets it go and makes a fresh one next time.
    delete window;
    auto* fresh = dynamic_cast<QWidget*>(role->FForm->Form());
    ASSERT_TRUE(QApplication::topLevelWidgets().contains(fresh)) << "a window that still exists";
    QPointer<QWidget> second = fresh;
    // The role goes: its windows go with it.
    keep.reset();
    EXPECT_TRUE(second.isNull());
}
