/*
 * Tests a counted-reference object model in which a root object builds parts that take it as their
 * controller. Each part registers in the root's list, shares the root's reference count and
 * identity, and answers its own interfaces while passing other requests on to the root. Make<T>
 * constructs an object and runs its after-construction hooks. A root nobody references is left
 * with a count of zero until the first IPtr releases it or FreeIntf is called. The hooks and
 * destructors append to gLog, so the tests can check the order of notification and destruction.
 * The file also covers the braced GUID literal, IPtr copy and move, and the loading counter that
 * marks a whole tree.
 */
#include "foundation/IntfClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;

namespace {

// SetUp in the IntfClasses fixture clears the log. The plain TEST cases do not read it.
std::vector<std::string> gLog;

// IID is the compile-time GUID by which QueryOwnInterface, through OfferInterface, recognises a
// request for this interface.
struct IProbe : virtual IInterface {
    static constexpr TGUID IID = "{6A0D1E61-2B7C-4F51-9D0E-1C2A3B4C5D6E}"_guid;
    virtual std::string Tag() = 0;
};
struct IRootOnly : virtual IInterface {
    static constexpr TGUID IID = "{7B1E2F72-3C8D-4062-AE1F-2D3B4C5D6E7F}"_guid;
    virtual int Answer() = 0;
};

// A part that records its notifications and loading marks in gLog.
class TPart : public TIaAObject, public virtual IProbe {
public:
    // Passing a controller makes this object a part of that root. The tests show it is then listed
    // by the root and shares its count.
    TPart(IInterface* AController, std::string tag) : TIaAObject(AController), FTag(std::move(tag)) {}
    // Destructors log, so the tests can check that parts are freed in reverse order before the
    // root.
    ~TPart() override { gLog.push_back("free " + FTag); }
    // Only IProbe is answered here. Everything else goes to the base, and the tests show that a
    // part still yields the root's IRootOnly that way.
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IProbe>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    std::string Tag() override { return FTag; }
    // The base runs first, then the mark is logged. The nested-loading test expects exactly one
    // load and one unload per part.
    void BeginLoading() override {
        TIaAObject::BeginLoading();
        gLog.push_back("load " + FTag);
    }
    void EndLoading() override {
        TIaAObject::EndLoading();
        gLog.push_back("unload " + FTag);
    }

protected:
    void DoAfterControllerConstruction() override {
        // All siblings exist now, and the root's state still says it is being built.
        bool creating = GetObjectStatus().Has(ioCreating);
        // "creating" is appended only while the root still reports ioCreating. The tests show that
        // every part sees it set.
        gLog.push_back("after " + FTag + (creating ? " creating" : ""));
    }
    void DoBeforeControllerDestruction() override { gLog.push_back("before " + FTag); }

private:
    std::string FTag;
};

// The constructor passes Identity() to each part, so the parts attach to the root. Parts holds
// plain pointers, and the tests show the parts are freed when the root is.
class TRoot : public TIaAObject, public virtual IRootOnly {
public:
    explicit TRoot(int parts = 2) {
        for (int i = 0; i < parts; ++i)
            Parts.push_back(Make<TPart>(Identity(), "p" + std::to_string(i)));
    }
    ~TRoot() override { gLog.push_back("free root"); }
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IRootOnly>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    int Answer() override { return 42; }
    std::vector<TPart*> Parts;
    // Stays -1 until AfterConstructionSafe runs.
    int32_t CountDuringSafe = -1;

protected:
    void AfterConstructionSafe() override {
        // A reference taken and dropped here must not destroy the object.
        IPtr<IRootOnly> self(this);
        // Recorded while `self` holds a reference. The test expects 2: one for the allocation and
        // one for `self`.
        CountDuringSafe = OwnRefCount();
        gLog.push_back("safe");
    }
};

// A part that fails half-way through its own constructor, after it registered with its root.
class TFailingPart : public TPart {
public:
    // The TPart base is fully built, and so already registered, before the throw. The test at the
    // end checks that the root drops the entry.
    explicit TFailingPart(IInterface* AController) : TPart(AController, "bad") {
        throw std::runtime_error("no");
    }
};

class IntfClasses : public ::testing::Test {
protected:
    void SetUp() override { gLog.clear(); }
};

} // namespace

// D4 holds the last eight bytes, so D4[0] is 0xA6 and D4[7] is 0x12. The length argument counts
// the braces. With 37 characters one digit is missing. With 38 characters, 'G' is not hex. Both
// raise invalid_argument.
TEST(TGUIDTest, ParsesAndPrintsBracedText) {
    constexpr TGUID g = "{3B79E813-7739-4F85-A6E7-70BE19D44A12}"_guid;
    static_assert(g.D1 == 0x3B79E813 && g.D2 == 0x7739 && g.D3 == 0x4F85 && g.D4[0] == 0xA6 &&
                  g.D4[7] == 0x12);
    EXPECT_EQ(g.ToString(), "{3B79E813-7739-4F85-A6E7-70BE19D44A12}");
    EXPECT_EQ(g, "{3b79e813-7739-4f85-a6e7-70be19d44a12}"_guid);
    EXPECT_FALSE(g == IIaALoad::IID);
    EXPECT_THROW(TGUID::Parse("{3B79E813-7739-4F85-A6E7-70BE19D44A1}", 37), std::invalid_argument);
    EXPECT_THROW(TGUID::Parse("{3B79E813-7739-4F85-A6E7-70BE19D44A1G}", 38), std::invalid_argument);
}

// After Make the count is 0 and ioCreating is cleared. The first IPtr raises the count to 1, and
// releasing it drops to 0 and destroys the root.
TEST_F(IntfClasses, UnreferencedRootHasCountZeroAndFirstReferenceDestroysIt) {
    TRoot* root = Make<TRoot>(0);
    EXPECT_EQ(root->CountDuringSafe, 2); // allocation's 1 plus the reference taken in the hook
    EXPECT_EQ(root->OwnRefCount(), 0);
    EXPECT_FALSE(root->GetObjectStatus().Has(ioCreating));
    EXPECT_EQ(gLog, (std::vector<std::string>{"safe"}));
    { IPtr<IRootOnly> ref(root); }
    EXPECT_EQ(gLog.back(), "free root");
}

// The log shows that AfterConstructionSafe runs before the parts hear that construction is done.
// On FreeIntf, the parts are told and freed before the root.
TEST_F(IntfClasses, UnreferencedRootLivesUntilFreedExplicitly) {
    TRoot* root = Make<TRoot>(1);
    root->FreeIntf();
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"safe", "after p0 creating", "before p0", "free p0", "free root"}));
}

// Calling AddRef and Release on a part moves the root's count (1 to 2 and back) and leaves the
// part's own count unchanged.
TEST_F(IntfClasses, PartsShareTheRootsCountAndIdentity) {
    TRoot* root = Make<TRoot>(2);
    IPtr<IRootOnly> hold(root);
    TPart* part = root->Parts[1];
    const int32_t partOwn = part->OwnRefCount();

    part->AddRef();
    EXPECT_EQ(root->OwnRefCount(), 2);
    part->Release();
    EXPECT_EQ(root->OwnRefCount(), 1);
    EXPECT_EQ(part->OwnRefCount(), partOwn);

    // Queries through a part land on the root's identity and IIaAObject, so SameObject compares
    // the part's and the root's references as equal.
    auto probe = Supports<IProbe>(static_cast<IIaAObject*>(part));
    EXPECT_TRUE(SameObject(probe, hold));
    EXPECT_EQ(Supports<IInterface>(probe).get(), root->Identity());
    EXPECT_EQ(Supports<IIaAObject>(probe).get(), static_cast<IIaAObject*>(root));
    EXPECT_EQ(part->GetRootIntf(), root->Identity());
    EXPECT_EQ(part->GetObject(), root);
    EXPECT_FALSE(SameObject(IPtr<IProbe>(root->Parts[0]).get(), nullptr));
}

TEST_F(IntfClasses, PartReachesRootAndSiblingsThroughTheRoot) {
    TRoot* root = Make<TRoot>(2);
    IPtr<IRootOnly> hold(root);
    auto viaPart = Supports<IRootOnly>(static_cast<IIaAObject*>(root->Parts[0]));
    ASSERT_TRUE(viaPart);
    EXPECT_EQ(viaPart->Answer(), 42);
    // The part answers IProbe itself, never the sibling's.
    EXPECT_EQ(Supports<IProbe>(static_cast<IIaAObject*>(root->Parts[1]))->Tag(), "p1");
    EXPECT_FALSE(Supports<IIaAFullUpdate>(static_cast<IIaAObject*>(root->Parts[0])));
    // `out` is preset to a non-null value, to prove that a failed query writes nullptr.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(root->QueryInterface(IIaAFullUpdate::IID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(IntfClasses, RegistersOnceAndNotifiesInOrder) {
    TRoot* root = Make<TRoot>(3);
    IPtr<IRootOnly> hold(root);
    // Adding a part that is already listed is ignored. AddIntf called on a part is passed to the
    // root, so the root still lists three and the part lists none.
    root->AddIntf(root->Parts[0]);           // the same part again
    root->Parts[2]->AddIntf(root->Parts[1]); // a part passes registration up to the root
    EXPECT_EQ(root->GetIntfCount(), 3);
    EXPECT_EQ(root->Parts[0]->GetIntfCount(), 0);
    EXPECT_EQ(root->GetIntf(0), static_cast<IIaAObject*>(root->Parts[0]));
    // An index past the end gives nullptr rather than failing.
    EXPECT_EQ(root->GetIntf(3), nullptr);
    EXPECT_EQ(gLog, (std::vector<std::string>{"safe", "after p0 creating", "after p1 creating",
                                              "after p2 creating"}));
    gLog.clear();
    hold.reset();
    // Release tells every part before freeing any. Both passes run newest first, and the root goes
    // last.
    EXPECT_EQ(gLog, (std::vector<std::string>{"before p2", "before p1", "before p0", "free p2", "free p1",
                                              "free p0", "free root"}));
}

// A part reports the root's state: empty outside a load, and ioLoading inside BeginLoad/EndLoad.
TEST_F(IntfClasses, PartsReportTheRootsState) {
    TRoot* root = Make<TRoot>(1);
    IPtr<IRootOnly> hold(root);
    TPart* part = root->Parts[0];
    EXPECT_EQ(part->GetObjectStatus(), TIiAObjectStates());
    root->BeginLoad();
    EXPECT_TRUE(part->GetObjectStatus().Has(ioLoading));
    root->EndLoad();
    EXPECT_EQ(part->GetObjectStatus().Bits(), 0);
}

// BeginLoad counts its nesting. Only the outer call marks the parts and only the matching last
// EndLoad clears them, so each part logs one load and one unload.
TEST_F(IntfClasses, NestedLoadingMarksTheTreeOnce) {
    TRoot* root = Make<TRoot>(2);
    IPtr<IRootOnly> hold(root);
    gLog.clear();
    root->BeginLoad();
    root->BeginLoad();
    root->EndLoad();
    EXPECT_TRUE(root->OwnObjectStatus().Has(ioLoading));
    EXPECT_TRUE(root->Parts[0]->OwnObjectStatus().Has(ioLoading));
    EXPECT_TRUE(root->Parts[1]->OwnObjectStatus().Has(ioLoading));
    root->EndLoad();
    EXPECT_FALSE(root->OwnObjectStatus().Has(ioLoading));
    EXPECT_FALSE(root->Parts[1]->OwnObjectStatus().Has(ioLoading));
    EXPECT_EQ(gLog, (std::vector<std::string>{"load p0", "load p1", "unload p0", "unload p1"}));
    // An unmatched close changes nothing.
    root->EndLoad();
    // The extra EndLoad did not push the counter below zero, so one BeginLoad marks loading again.
    root->BeginLoad();
    EXPECT_TRUE(root->OwnObjectStatus().Has(ioLoading));
    root->EndLoad();
}

TEST_F(IntfClasses, ReferencesDroppedDuringDestructionDoNotDestroyTwice) {
    struct TSelfReferencing : TRoot {
        TSelfReferencing() : TRoot(0) {}
        // A reference taken and dropped while the object is being destroyed.
        void BeforeDestruction() override { IPtr<IRootOnly> again(this); }
    };
    TSelfReferencing* root = Make<TSelfReferencing>();
    { IPtr<IRootOnly> hold(root); } // ASan reports a second destruction
    // The count of "free root" entries must stay at 1.
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "free root"), 1);
}

// Copying adds a reference and moving does not, leaving `b` empty. AssignWeak stores the pointer
// without AddRef, so the count stays 2.
TEST(IPtrTest, CopyCountsMoveDoesNot) {
    struct TPlain : TIaAObject {};
    TPlain* obj = Make<TPlain>();
    IPtr<IIaAObject> a(obj);
    EXPECT_EQ(obj->OwnRefCount(), 1);
    IPtr<IIaAObject> b = a;
    EXPECT_EQ(obj->OwnRefCount(), 2);
    IPtr<IIaAObject> c = std::move(b);
    EXPECT_EQ(obj->OwnRefCount(), 2);
    EXPECT_FALSE(b);
    IInterface* weak = nullptr;
    AssignWeak(weak, Supports<IInterface>(c));
    EXPECT_EQ(obj->OwnRefCount(), 2);
    EXPECT_EQ(weak, obj->Identity());
}

TEST_F(IntfClasses, PartWhoseConstructorRaisesLeavesNoEntryInItsRoot) {
    auto* root = Make<TRoot>(1);
    IPtr<IRootOnly> hold(root);
    // The failed constructor's entry is gone, so "late" becomes index 1 and the count is 2.
    EXPECT_THROW(Make<TFailingPart>(root->Identity()), std::runtime_error);
    Make<TPart>(root->Identity(), "late");
    ASSERT_EQ(root->GetIntfCount(), 2);
    EXPECT_EQ(Supports<IProbe>(root->GetIntf(1))->Tag(), "late");
    gLog.clear();
    hold.reset(); // would free "bad" a second time if it were still listed
    // Parts are told and freed newest first: "late", then p0, then the root.
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"before late", "before p0", "free late", "free p0", "free root"}));
}
