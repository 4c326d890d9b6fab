#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "apps/common/Parts.h"
#include "foundation/IoC.MsgServer.h"
#include "instances/Rig.Instance.Block.h"
#include "instances/Rig.Instance.Form.h"
#include "instances/Rig.Instance.h"
#include "platform/ErrorBoundary.h"

using namespace instances;
using foundation::IIaAObject;
using foundation::Make;
using foundation::Supports;
using foundation::TIaAObject;
using foundation::TMsgParams;

namespace {

// ---- windows: a fake window class and a fake program component

class TFakeFreeComponent;

// Windows are owned by their window code: the interface does not count them.
class TFakeForm : public TFormObject, public virtual IInstOwned {
public:
    TFakeForm(std::string AClass, TFakeFreeComponent* AComponent, int* ALive)
        : FClass(std::move(AClass)), FComponent(AComponent), FLive(ALive) {
        ++*FLive;
    }
    // As a toolkit does: the notice comes while the window is going.
    virtual ~TFakeForm();
    std::string FormClassName() const override { return FClass; }
    IInstOwned* InstOwned() override { return this; }
    void FreeForm() override;
    IInstance* GetInstOwner() override { return FOwner; }
    void SetInstOwner(IInstance* Value) override { FOwner = Value; }
    foundation::HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
        *Obj = nullptr;
        if (!(IID == IInstOwned::IID)) return foundation::E_NOINTERFACE;
        *Obj = static_cast<IInstOwned*>(this);
        return foundation::S_OK;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

private:
    std::string FClass;
    TFakeFreeComponent* FComponent;
    int* FLive;
    IInstance* FOwner = nullptr;
};

class TFakeFreeComponent : public TFreeComponent {
public:
    void Watch(TFormObject* AForm) override { Watched.push_back(AForm); }
    void Freed(TFormObject* AForm) {
        if (std::find(Watched.begin(), Watched.end(), AForm) != Watched.end()) FormFreed(AForm);
    }
    std::vector<TFormObject*> Watched;
};

TFakeForm::~TFakeForm() {
    --*FLive;
    if (FComponent) FComponent->Freed(this);
}

void TFakeForm::FreeForm() {
    delete this;
}

// ---- a model that carries the three parts, as a light device does

class TModel : public TIaAObject {
public:
    TModel(IPtr<IMsgServer> ABus, const TFormClass& AClass, bool APublishWhileBuilding = false) {
        FInstance = CreateInstance(Identity(), ABus).get();
        FForm = CreateInstForm(Identity(), AClass).get();
        FBlock = CreateInstBlock(Identity()).get();
        if (APublishWhileBuilding) ABus->NotifyMsg(nullptr, foundation::msgInstChanged, {});
    }
    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (IID == IInstance::IID) return foundation::QueryPartInterface(FInstance, IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    IInstance* FInstance;
    IInstForm* FForm;
    IInstBlock* FBlock;
};

class TListener : public TIaAObject {};

class InstanceTree : public ::testing::Test {
protected:
    void SetUp() override {
        modules.Start({apps::parts::MsgServer(), apps::parts::Instances()});
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { errors.push_back(platform::ExceptionText(e)); });
        bus = foundation::NewMsgServer();
        listener = IPtr<IIaAObject>(Make<TListener>());
        formClass = {"TFormPX40",
                     [this]() -> TFormObject* { return new TFakeForm("TFormPX40", &component, &live); }};
    }
    void TearDown() override {
        if (bus) bus->UnregisterMsgOwner(listener.get());
        platform::SetExceptionHandler({});
    }
    // Records every message of the given types heard on the bus, as "name:" plus the sender's
    // instance name where element 0 is one.
    void Hear(std::initializer_list<std::pair<TGUID, std::string>> types) {
        for (const auto& [type, name] : types) {
            std::string n = name;
            bus->RegisterMsgHandler(
                type, [this, n](IMsgServer*, const TGUID&, void*, const TMsgParams&) { heard.push_back(n); },
                listener.get(), nullptr);
        }
    }
    // Instances of one bus take each other's names: each gets a bus of its own unless told.
    IPtr<IInstance> NewInstance(const std::string& name = "", IPtr<IMsgServer> on = {}) {
        if (!on) on = buses.emplace_back(foundation::NewMsgServer());
        auto i = CreateInstance(nullptr, on);
        if (!name.empty()) i->SetName(name);
        return i;
    }

    apps::TModuleSet modules;
    IPtr<IMsgServer> bus;
    std::vector<IPtr<IMsgServer>> buses;
    IPtr<IIaAObject> listener;
    TFakeFreeComponent component;
    TFormClass formClass;
    int live = 0;
    std::vector<std::string> heard, errors;
};

} // namespace

TEST_F(InstanceTree, NamesFollowTypeNumberAndParent) {
    auto root = NewInstance();
    EXPECT_EQ(root->GetName(), "");
    EXPECT_EQ(root->NameHalf(), " #1");
    EXPECT_EQ(root->GetInstanceDescription(), "Base Instance");
    root->SetInstanceTypeName("PX-40");
    EXPECT_EQ(root->GetName(), "PX-40");
    auto child = NewInstance("Dimmer");
    root->AddChild(child.get());
    auto grandchild = NewInstance("Ch");
    child->AddChild(grandchild.get());
    EXPECT_EQ(grandchild->NameLong(), "PX-40 #1.Dimmer #1.Ch #1");
    root->SetInstanceNumber(INT32_MAX);
    EXPECT_EQ(root->NameHalf(), "PX-40 #2147483648");
}

// The device's rename reaches the instance in the device's message shape; the instance publishes
// it again as its own, once, and the same name again changes nothing.
TEST_F(InstanceTree, TakesNameFromBusAndRepublishesOnce) {
    auto inst = NewInstance("", bus);
    std::vector<std::string> names; // what the instance published
    bus->RegisterMsgHandler(
        foundation::msgNameChanged,
        [&](IMsgServer*, const TGUID&, void*, const TMsgParams& p) {
            ASSERT_EQ(p.size(), 2u);
            auto* sender = *static_cast<IInterface**>(p[0]);
            if (Supports<IInstance>(sender)) names.push_back(*static_cast<std::string*>(p[1]));
        },
        listener.get(), nullptr);
    std::string name = "Stage left";
    auto other = IPtr<IIaAObject>(Make<TListener>());
    IInterface* sender = other.get();
    bus->NotifyMsg(sender, foundation::msgNameChanged, {&sender, &name});
    EXPECT_EQ(inst->GetName(), "Stage left");
    EXPECT_EQ(names, std::vector<std::string>{"Stage left"});
    bus->NotifyMsg(sender, foundation::msgNameChanged, {&sender, &name});
    EXPECT_EQ(names.size(), 1u);
}

// While the model builds itself its bus is suspended; afterwards it is not, and the instance is
// unmodified.
TEST_F(InstanceTree, BusSuspendedUntilTheModelIsComplete) {
    Hear({{foundation::msgInstChanged, "changed"}});
    IPtr<IInterface> model(Make<TModel>(bus, formClass, true)->Identity());
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(bus->IsUpdating());
    auto inst = Supports<IInstance>(model);
    ASSERT_TRUE(inst);
    EXPECT_FALSE(inst->GetModified());
    inst->SetModified(true);
    EXPECT_EQ(heard, std::vector<std::string>{"changed"});
    // A rootless instance is complete when it is built.
    auto alone = NewInstance("", bus);
    EXPECT_FALSE(bus->IsUpdating());
    // Nor is one made under a model that is complete already: no notice of completion follows.
    auto late = CreateInstance(model.get(), bus);
    EXPECT_FALSE(bus->IsUpdating());
}

TEST_F(InstanceTree, ChildrenAddDeleteAndCycles) {
    Hear({{foundation::msgInstChildAdded, "added"}, {foundation::msgInstChildDeleted, "deleted"}});
    auto a = NewInstance("a", bus), b = NewInstance("b"), c = NewInstance("c");
    a->AddChild(b.get());
    a->AddChild(b.get()); // already a child
    b->AddChild(c.get());
    EXPECT_EQ(a->ChildsCount(), 1);
    EXPECT_EQ(b->GetParent(), a.get());
    EXPECT_TRUE(a->GetModified());
    // Itself and its ancestors are refused: NameLong and SetModified would recurse without end.
    c->AddChild(a.get());
    c->AddChild(c.get());
    a->SetParent(c.get());
    EXPECT_EQ(c->ChildsCount(), 0);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(c->NameLong(), "a #1.b #1.c #1");
    // Outside the list there is none.
    for (int32_t i : {-1, 1, INT32_MAX})
        EXPECT_FALSE(a->getChilds(i)) << i;
    // A child that may not be deleted stays, and is not re-parented into a second list.
    b->SetCanDelete(false);
    EXPECT_FALSE(a->DeleteChild(b.get()));
    auto d = NewInstance("d");
    d->AddChild(b.get());
    b->SetParent(d.get());
    EXPECT_EQ(d->ChildsCount(), 0);
    EXPECT_EQ(a->ChildsCount(), 1);
    EXPECT_EQ(b->GetParent(), a.get());
    EXPECT_FALSE(a->DeleteChild(c.get())) << "not a child";
    // Once it may go, re-parenting moves it: out of one list, into the other.
    b->SetCanDelete(true);
    b->SetParent(d.get());
    EXPECT_EQ(a->ChildsCount(), 0);
    EXPECT_EQ(d->getChilds(0).get(), b.get());
    EXPECT_EQ(heard, (std::vector<std::string>{"added", "deleted"}));
}

TEST_F(InstanceTree, RenumberClearAndModifiedPropagation) {
    auto root = NewInstance("r");
    std::vector<IPtr<IInstance>> kids;
    for (int i = 0; i < 3; ++i) {
        kids.push_back(NewInstance("k" + std::to_string(i)));
        root->AddChild(kids.back().get());
    }
    EXPECT_TRUE(root->DeleteChild(kids[0].get()));
    root->RenumberChilds();
    EXPECT_EQ(kids[1]->GetInstanceNumber(), 0);
    EXPECT_EQ(kids[2]->GetInstanceNumber(), 1);
    auto late = NewInstance("late");
    root->AddChild(late.get());
    EXPECT_EQ(late->GetInstanceNumber(), 2);
    root->SetModified(false);
    EXPECT_FALSE(kids[1]->GetModified());
    kids[2]->SetModified(true);
    EXPECT_TRUE(root->GetModified());
    kids[1]->SetCanDelete(false);
    root->Clear();
    EXPECT_EQ(root->ChildsCount(), 1);
    EXPECT_EQ(root->getChilds(0).get(), kids[1].get());
}

TEST_F(InstanceTree, UpdateNestsOverChildrenAndBus) {
    Hear({{foundation::msgInstEndUpdate, "end"}});
    auto root = NewInstance("", bus), kid = NewInstance("", bus);
    root->AddChild(kid.get());
    root->BeginUpdate();
    root->BeginUpdate();
    EXPECT_TRUE(Supports<foundation::IIaAFullUpdate>(root)->IsUpdating());
    EXPECT_TRUE(Supports<foundation::IIaAFullUpdate>(kid)->IsUpdating());
    EXPECT_TRUE(bus->IsUpdating());
    root->EndUpdate();
    EXPECT_TRUE(Supports<foundation::IIaAFullUpdate>(kid)->IsUpdating());
    root->EndUpdate();
    root->EndUpdate(); // unmatched: nothing
    EXPECT_FALSE(Supports<foundation::IIaAFullUpdate>(kid)->IsUpdating());
    EXPECT_FALSE(bus->IsUpdating());
    // Once each: the child's, then the parent's.
    EXPECT_EQ(heard, (std::vector<std::string>{"end", "end"}));
}

// A model's destruction: its instance leaves its parent and lets its children go, says so on the
// bus, and leaves no registration behind (the bus check stays silent).
TEST_F(InstanceTree, DestructionDetachesAndWithdraws) {
    auto parent = NewInstance("p"), kid = NewInstance("k");
    Hear({{foundation::msgInstDestroying, "destroying"}});
    {
        IPtr<IInterface> model(Make<TModel>(bus, formClass)->Identity());
        auto inst = Supports<IInstance>(model);
        parent->AddChild(inst.get());
        inst->AddChild(kid.get());
        kid->SetCanDelete(false);
        inst->SetCanDelete(false);
        inst.reset();
        model.reset();
        // The parent's counted reference keeps the model; the parent lets it go explicitly.
        parent->getChilds(0)->SetCanDelete(true);
        EXPECT_TRUE(parent->DeleteChild(parent->getChilds(0).get()));
    }
    EXPECT_EQ(parent->ChildsCount(), 0);
    EXPECT_EQ(kid->GetParent(), nullptr);
    EXPECT_EQ(heard, std::vector<std::string>{"destroying"});
    bus->UnregisterMsgOwner(listener.get());
    parent.reset();
    kid.reset();
    bus.reset();
    EXPECT_TRUE(errors.empty()) << errors.front();
}

namespace {

// A bus whose last release raises, as a bus with registrations left may.
class TRaisingBus : public foundation::TMsgServer {
public:
    int32_t Release() override {
        if (OwnRefCount() == 1) {
            TMsgServer::Release();
            throw foundation::EMsgServer("Not all handlers have been removed");
        }
        return TMsgServer::Release();
    }
};

} // namespace

TEST_F(InstanceTree, BusReleaseErrorIsReportedWithTheOwner) {
    {
        IPtr<IMsgServer> raising(Make<TRaisingBus>());
        auto inst = CreateInstance(nullptr, raising);
        inst->SetInstanceTypeName("PX-40");
        raising.reset();
        EXPECT_NO_THROW(inst.reset());
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Not all handlers have been removed. MsgServer Owner=PX-40");
}

TEST_F(InstanceTree, BlockPinsCountsNamesAndDirections) {
    IPtr<IInterface> model(Make<TModel>(bus, formClass)->Identity());
    IInstBlock* block = static_cast<TModel*>(Supports<IIaAObject>(model)->GetObject())->FBlock;
    Supports<IInstance>(model)->SetName("Dev");
    struct {
        int32_t set, expect;
    } cases[] = {{3, 3}, {-1, 0}, {INT32_MIN, 0}, {2, 2}, {1, 1}};
    for (auto c : cases) {
        block->SetNInputs(c.set);
        EXPECT_EQ(block->GetNInputs(), c.expect) << c.set;
    }
    block->SetNOutputs(2);
    auto out2 = block->getOutputs(1);
    ASSERT_TRUE(out2);
    EXPECT_EQ(out2->GetPinName(), "Output 2");
    EXPECT_EQ(out2->GetNumber(), 1);
    EXPECT_EQ(out2->Direction(), PinOutput);
    EXPECT_EQ(out2->PinNameLong(), "Dev #1.Output 2");
    EXPECT_EQ(block->getPins(PinInput, 0)->GetPinName(), "Input 1");
    for (int32_t i : {-1, 1, 2})
        EXPECT_FALSE(block->getPins(PinInput, i)) << i;
    try {
        block->getPins(2, 0);
        ADD_FAILURE() << "no exception";
    } catch (const EPinDirectionException& e) {
        EXPECT_STREQ(e.what(), "Pin direction not found");
    }
    // A pin kept beyond its block forgets the instance that goes with it.
    model.reset();
    EXPECT_EQ(out2->PinNameLong(), ".Output 2");
}

TEST_F(InstanceTree, BlockPositionPublishedOnChangeOnly) {
    Hear({{foundation::msgBlockPositionChanged, "moved"}});
    IPtr<IInterface> model(Make<TModel>(bus, formClass)->Identity());
    IInstBlock* block = static_cast<TModel*>(Supports<IIaAObject>(model)->GetObject())->FBlock;
    block->SetPosition({0, 0});
    block->SetPosition({10.5f, 2});
    block->SetPosition({10.5f, 2});
    EXPECT_EQ(block->GetPosition(), (TPointF{10.5f, 2}));
    EXPECT_EQ(heard, std::vector<std::string>{"moved"});
}

TEST_F(InstanceTree, PinConnectionsOneWayAndGoneSafely) {
    auto pin = [](int32_t dir, int32_t type) {
        IPtr<IPin> p(Make<TPin>(dir, 0, "p", nullptr));
        p->SetPinType(type);
        return p;
    };
    auto in = pin(PinInput, 1), out = pin(PinOutput, 1), otherType = pin(PinOutput, 2),
         in2 = pin(PinInput, 1);
    EXPECT_FALSE(in->CanConnect(in2.get()));
    EXPECT_FALSE(in->CanConnect(otherType.get()));
    EXPECT_FALSE(in->AddConnection(nullptr));
    EXPECT_TRUE(in->AddConnection(out.get()));
    EXPECT_FALSE(in->AddConnection(out.get()));
    EXPECT_EQ(out->NConnections(), 0) << "one way";
    EXPECT_TRUE(out->AddConnection(in.get()));
    EXPECT_TRUE(out->AddConnection(in2.get()));
    // Removing takes it out of both sides.
    in->RemoveConnection(out.get());
    EXPECT_EQ(in->NConnections(), 0);
    EXPECT_EQ(out->NConnections(), 1);
    EXPECT_EQ(out->getconnections(0).get(), in2.get());
    EXPECT_FALSE(out->getconnections(1));
    EXPECT_FALSE(out->getconnections(-1));
    // A pin that goes leaves every pin that lists it, including one it does not list.
    in->AddConnection(out.get());
    out->RemoveConnection(in2.get());
    in2->AddConnection(out.get());
    out.reset();
    EXPECT_EQ(in->NConnections(), 0);
    EXPECT_EQ(in2->NConnections(), 0);
    in->ClearConnections();
}

TEST_F(InstanceTree, FormHolderMakesListsAndFreesWindows) {
    IPtr<IInterface> model(Make<TModel>(bus, formClass)->Identity());
    IInstForm* holder = static_cast<TModel*>(Supports<IIaAObject>(model)->GetObject())->FForm;
    EXPECT_EQ(component.ListenerCount(), 1u);
    TFormObject* first = holder->Form();
    ASSERT_TRUE(first);
    EXPECT_EQ(holder->Form(), first);
    EXPECT_EQ(first->InstOwned()->GetInstOwner(), Supports<IInstance>(model).get());
    TFormObject* second = holder->CreateNewForm(false);
    TFormObject* shared = holder->CreateNewForm(true);
    EXPECT_EQ(component.Watched, (std::vector<TFormObject*>{first, second}));
    EXPECT_TRUE(holder->CanReuseForm(shared));
    EXPECT_FALSE(holder->CanReuseForm(nullptr));
    TFakeForm stranger("TFormOther", nullptr, &live);
    EXPECT_FALSE(holder->CanReuseForm(&stranger));
    // The program frees the first window: the holder lets it go.
    first->FreeForm();
    EXPECT_EQ(holder->Form(), second);
    EXPECT_EQ(live, 3); // second, shared, stranger
    // The model goes: it frees the windows it made, each reporting back while the holder walks.
    model.reset();
    EXPECT_EQ(live, 2);
    EXPECT_EQ(component.ListenerCount(), 0u);
    shared->FreeForm();
}

TEST_F(InstanceTree, FormHolderOutlivingTheProgramComponent) {
    auto* own = new TFakeFreeComponent;
    IPtr<IInterface> model(Make<TModel>(bus, formClass)->Identity());
    EXPECT_EQ(own->ListenerCount(), 1u);
    delete own; // program end comes first
    EXPECT_EQ(FreeComponent(), nullptr);
    EXPECT_NO_THROW(model.reset());
    // A class that cannot make windows gives none.
    IPtr<IInterface> bare(Make<TModel>(bus, TFormClass{"TFormPX40", {}})->Identity());
    IInstForm* holder = static_cast<TModel*>(Supports<IIaAObject>(bare)->GetObject())->FForm;
    EXPECT_EQ(holder->Form(), nullptr);
}
