#include "dmx/DMXOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Exceptions.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"

using namespace dmx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeOutput;

namespace {

class DMXOutputTest : public ::testing::Test {
protected:
    DMXOutputTest() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        Reg = DMXOutput();
        Reg->OnActiveInterfaceChange = [this](void*) {
            auto* a = Reg->GetActiveDMXInterface();
            Log.push_back("active:" + (a ? a->GetName() : std::string("none")));
        };
        Reg->OnInterfaceChange = [this](TDMXOutput*, IDMXNamedInterface* i, TDMXInterfaceEvent e) {
            Log.push_back((e == deAdded ? "added:" : "removed:") + i->GetName());
        };
    }
    ~DMXOutputTest() override {
        if (DMXOutput()) {
            DMXOutput()->OnActiveInterfaceChange = nullptr;
            DMXOutput()->OnInterfaceChange = nullptr;
        }
        FinalizeDMXOutput();
    }
    platform::testing::TVirtualLoop Loop;
    TDMXOutput* Reg;
    std::vector<std::string> Log;
};

} // namespace

TEST_F(DMXOutputTest, RegistersOnceAndFindsTheFirstOfEqualNames) {
    TFakeOutput a("Twin"), b("Twin");
    Reg->AddDMXInterface(Reg->getDMXInterface(0));
    EXPECT_THAT(Log, ElementsAre("added:Twin", "added:Twin"));
    EXPECT_EQ(Reg->GetDMXInterfaceCount(), 2);
    EXPECT_EQ(Reg->IndexOf("Twin"), 0);
    EXPECT_EQ(Reg->IndexOf(b.Intf.get()), 1);
    EXPECT_EQ(Reg->IndexOf("twin"), -1);
    EXPECT_EQ(Reg->IndexOfAddress("hw:Twin"), 0);
    EXPECT_EQ(foundation::Supports<IDMXInterface>(Reg->getDMXInterfaceN("Twin")).get(), a.Intf.get());
    EXPECT_EQ(Reg->getDMXInterfaceHId("hw:none"), nullptr);
    EXPECT_EQ(Reg->getDMXInterface(2), nullptr);
}

TEST_F(DMXOutputTest, ActivatingAnotherOutputDeactivatesTheFirst) {
    TFakeOutput a("A"), b("B");
    Log.clear();
    Reg->SetActiveDMXInterface(a.Intf.get());
    EXPECT_THAT(Log, ElementsAre("active:A"));
    EXPECT_THAT(a.Delegate->Take(), ElementsAre("ChangedActive(1)"));
    Log.clear();

    b.Intf->SetActive(true); // directly on the interface: the same outcome
    EXPECT_THAT(Log, ElementsAre("active:none", "active:B"));
    EXPECT_FALSE(a.Intf->GetActive());
    EXPECT_TRUE(b.Intf->GetActive());
    EXPECT_EQ(Reg->GetActiveDMXInterface(), b.Intf.get());
    EXPECT_THAT(a.Delegate->Take(), ElementsAre("ChangedActive(0)"));
    EXPECT_THAT(b.Delegate->Take(), ElementsAre("ChangedActive(1)"));

    Log.clear();
    Reg->SetActiveDMXInterface(b.Intf.get());
    a.Intf->SetActive(false); // not active: must not clear B
    EXPECT_THAT(Log, IsEmpty());
    EXPECT_EQ(Reg->GetActiveDMXInterface(), b.Intf.get());
}

TEST_F(DMXOutputTest, ChannelAccessGoesToTheActiveInterfaceOnly) {
    Reg->setDMXCh(0, 10);
    EXPECT_EQ(Reg->getDMXCh(0), 0);
    EXPECT_EQ(Reg->GetDMX(), TBytes());
    EXPECT_EQ(Reg->GetDMXMaster(), 0);
    TFakeOutput a("A");
    Reg->setDMXCh(0, 10);
    EXPECT_EQ(a.Intf->getDMXCh(0), 0);

    Reg->SetActiveDMXInterface(a.Intf.get());
    a.Delegate->Take();
    Reg->setDMXCh(28, 99);
    Reg->SetDMXMaster(200);
    Reg->setDMXCh(-3, 1);
    EXPECT_THAT(a.Delegate->Take(),
                ElementsAre("ChangedDMX(28,99)", "ChangedDMX(-1,200)", "ChangedDMX(-3,1)"));
    EXPECT_EQ(Reg->getDMXCh(28), 1);
    EXPECT_EQ(Reg->GetDMXMaster(), 200);
    EXPECT_EQ(Reg->GetDMX().size(), 512u);
}

TEST_F(DMXOutputTest, RemovingTheActiveOutputClearsActiveBeforeRemoval) {
    auto a = std::make_unique<TFakeOutput>("A");
    a->Intf->SetActive(true);
    Log.clear();
    a.reset();
    EXPECT_THAT(Log, ElementsAre("active:none", "active:none", "removed:A"));
    EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
    EXPECT_EQ(Reg->GetDMXInterfaceCount(), 0);
}

// A listener that raises while an output goes cannot keep it listed or active: the registry would
// point at a freed object. The error still reaches the caller.
TEST_F(DMXOutputTest, AnOutputLeavesEvenWhenAListenerRaises) {
    for (bool onActiveChange : {true, false}) {
        SCOPED_TRACE(onActiveChange ? "active change raises" : "removal notice raises");
        auto a = std::make_unique<TFakeOutput>("A");
        TFakeOutput b("B");
        a->Intf->SetActive(true);
        auto log = [this](const std::string& what) {
            Log.push_back(what);
            throw foundation::Exception("listener failed");
        };
        if (onActiveChange)
            Reg->OnActiveInterfaceChange = [log](void*) { log("active changed"); };
        else
            Reg->OnInterfaceChange = [log](TDMXOutput*, IDMXNamedInterface*, TDMXInterfaceEvent) {
                log("list changed");
            };
        Log.clear();
        EXPECT_THROW(Reg->RemoveDMXInterface(Reg->getDMXInterface(Reg->IndexOf(a->Intf.get()))),
                     foundation::Exception);
        EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
        EXPECT_EQ(Reg->IndexOf(a->Intf.get()), -1);
        EXPECT_EQ(Reg->GetDMXInterfaceCount(), 1);
        EXPECT_FALSE(Log.empty()) << "the listeners were told";
        Reg->OnActiveInterfaceChange = nullptr;
        Reg->OnInterfaceChange = nullptr;
        a.reset(); // not listed any more: nothing left to tell
        EXPECT_EQ(Reg->GetDMXInterfaceCount(), 1);
    }
}

TEST_F(DMXOutputTest, ClearEmptiesWithoutEvents) {
    TFakeOutput a("A");
    a.Intf->SetActive(true);
    Log.clear();
    Reg->DMXInterfaceClear();
    EXPECT_THAT(Log, ElementsAre("active:none", "active:none"));
    EXPECT_EQ(Reg->GetDMXInterfaceCount(), 0);
}

TEST_F(DMXOutputTest, ShutDownWaitsForTheLastInterface) {
    auto a = std::make_unique<TFakeOutput>("A");
    Reg->OnInterfaceChange = nullptr;
    Reg->OnActiveInterfaceChange = nullptr;
    FinalizeDMXOutput();
    ASSERT_EQ(DMXOutput(), Reg); // still alive: an interface remains
    a.reset();
    EXPECT_EQ(DMXOutput(), nullptr);
}

TEST_F(DMXOutputTest, AnInterfaceThatIsNotListedCannotBecomeActive) {
    TFakeOutput a("A");
    Reg->RemoveDMXInterface(Reg->getDMXInterface(0));
    Log.clear();
    a.Delegate->Take();
    for (auto activate : {+[](TFakeOutput& o) { o.Intf->SetActive(true); },
                          +[](TFakeOutput& o) { DMXOutput()->SetActiveDMXInterface(o.Intf.get()); }}) {
        try {
            activate(a);
            ADD_FAILURE() << "accepted";
        } catch (const foundation::Exception& e) {
            EXPECT_STREQ(e.what(), NotListedText);
        }
        EXPECT_FALSE(a.Intf->GetActive());
        EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
    }
    EXPECT_THAT(Log, IsEmpty());
    EXPECT_THAT(a.Delegate->Take(), IsEmpty()) << "the transport never started";
}

// A transport that cannot start (its port is taken) leaves no output active, and the registry says so.
TEST_F(DMXOutputTest, AFailedActivationRollsBackToNoActiveOutput) {
    TFakeOutput a("A"), b("B");
    b.Delegate->FailActivation = "bind 0.0.0.0:6454: Address already in use";
    for (bool direct : {false, true}) {
        Reg->SetActiveDMXInterface(a.Intf.get());
        Log.clear();
        a.Delegate->Take();
        b.Delegate->Take();
        if (direct)
            EXPECT_THROW(b.Intf->SetActive(true), foundation::Exception);
        else
            EXPECT_THROW(Reg->SetActiveDMXInterface(b.Intf.get()), foundation::Exception);
        EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
        EXPECT_FALSE(a.Intf->GetActive());
        EXPECT_FALSE(b.Intf->GetActive());
        EXPECT_EQ(Log.back(), "active:none") << "the last word the window hears is the truth";
        EXPECT_THAT(b.Delegate->Take(), ElementsAre("ChangedActive(1)", "ChangedActive(0)"));
        Reg->setDMXCh(3, 9); // goes nowhere
        EXPECT_THAT(b.Delegate->Take(), IsEmpty());
    }
}

// Entries are told apart by their own DMX interface, not by the device they belong to: two outputs
// of one device are two entries, and removing one leaves the other active.
TEST_F(DMXOutputTest, TwoOutputsOfOneDeviceStayApart) {
    TFakeOutput dev("Dev");
    IPtr<IDMXInterface> second = NewDMXInterface(dev.Delegate);
    ASSERT_EQ(Reg->GetDMXInterfaceCount(), 2);
    EXPECT_EQ(Reg->IndexOf(second.get()), 1);
    second->SetActive(true);
    Reg->RemoveDMXInterface(Reg->getDMXInterface(0));
    EXPECT_EQ(Reg->GetActiveDMXInterface(), second.get());
    EXPECT_TRUE(second->GetActive());
    Reg->RemoveDMXInterface(Reg->getDMXInterface(0));
    EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
    EXPECT_FALSE(second->GetActive());
}

// The active output's device goes silent and is removed; the desk carries on. When an output of
// the same hardware ID is listed again it is active at once, with the whole universe the desk
// holds (moves made meanwhile included) sent before the windows hear of it.
TEST_F(DMXOutputTest, TheChosenOutputThatLeftComesBackActiveWithTheDesksUniverse) {
    auto a = std::make_unique<TFakeOutput>("A");
    Reg->SetActiveDMXInterface(a->Intf.get());
    Reg->setDMXCh(5, 50);
    Reg->SetDMXMaster(200);
    EXPECT_EQ(Reg->GetWaitingFor(), "");
    Log.clear();
    a.reset();
    EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
    EXPECT_EQ(Reg->GetWaitingFor(), "A");
    EXPECT_THAT(Log, ElementsAre("active:none", "active:none", "removed:A"));

    EXPECT_EQ(Reg->getDMXCh(5), 50);
    Reg->setDMXCh(6, 60); // a fader moved while it is away
    Reg->setDMXCh(DMXChMaster, 180);
    EXPECT_EQ(Reg->GetDMXMaster(), 180);
    EXPECT_EQ(Reg->GetDMX().size(), 512u);

    TFakeOutput other("B"); // another device: listed, not chosen for the desk
    EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
    EXPECT_THAT(other.Delegate->Take(), IsEmpty());

    std::vector<int> seenOnChange;
    Reg->OnActiveInterfaceChange = [&](void*) {
        if (auto* x = Reg->GetActiveDMXInterface()) seenOnChange = {x->getDMXCh(5), x->getDMXCh(6)};
    };
    // Listed before its device is named (as discovery does it): recognised a loop turn later.
    TFakeOutput back("unnamed");
    back.Delegate->SetName("A");
    EXPECT_EQ(Reg->GetActiveDMXInterface(), nullptr);
    Loop.ProcessMessages();
    EXPECT_EQ(Reg->GetActiveDMXInterface(), back.Intf.get());
    EXPECT_EQ(Reg->GetWaitingFor(), "");
    const auto calls = back.Delegate->Take();
    ASSERT_EQ(calls.size(), 1u + 512 + 1);
    // (The fake learns its interface only after construction, so it cannot tell it is active.)
    EXPECT_THAT(calls[0], ::testing::StartsWith("ChangedActive("));
    EXPECT_EQ(calls[1], "ChangedDMX(0,0)");
    EXPECT_EQ(calls[6], "ChangedDMX(5,50)");
    EXPECT_EQ(calls[7], "ChangedDMX(6,60)");
    EXPECT_EQ(calls[512], "ChangedDMX(511,0)");
    EXPECT_EQ(calls[513], "ChangedDMX(-1,180)");
    EXPECT_EQ(back.Intf->getDMXCh(5), 50);
    EXPECT_EQ(back.Intf->getDMXCh(6), 60);
    EXPECT_EQ(back.Intf->GetDMXMaster(), 180);
    EXPECT_EQ(seenOnChange, (std::vector<int>{50, 60}));
}

// Only an output that left on its own is awaited: choosing another or none ends the wait, and
// an output chosen away never comes back by itself.
TEST_F(DMXOutputTest, ChoosingAnotherOutputOrNoneEndsTheWait) {
    for (const bool chooseNone : {false, true}) {
        TFakeOutput b("B");
        auto a = std::make_unique<TFakeOutput>("A");
        Reg->SetActiveDMXInterface(a->Intf.get());
        a.reset();
        ASSERT_EQ(Reg->GetWaitingFor(), "A");
        if (chooseNone)
            Reg->SetActiveDMXInterface(nullptr);
        else
            Reg->SetActiveDMXInterface(b.Intf.get());
        EXPECT_EQ(Reg->GetWaitingFor(), "") << chooseNone;
        Reg->setDMXCh(5, 50); // goes to B, or nowhere
        TFakeOutput back("A");
        Loop.ProcessMessages();
        EXPECT_EQ(Reg->GetActiveDMXInterface(), chooseNone ? nullptr : b.Intf.get()) << chooseNone;
        EXPECT_EQ(back.Intf->getDMXCh(5), 0) << chooseNone;
        Reg->SetActiveDMXInterface(nullptr);
    }
    // Switched from A to B by choice, then A goes and comes back: B stays.
    TFakeOutput b("B");
    auto a = std::make_unique<TFakeOutput>("A");
    Reg->SetActiveDMXInterface(a->Intf.get());
    Reg->SetActiveDMXInterface(b.Intf.get());
    a.reset();
    TFakeOutput back("A");
    Loop.ProcessMessages();
    EXPECT_EQ(Reg->GetActiveDMXInterface(), b.Intf.get());
    EXPECT_EQ(Reg->GetWaitingFor(), "");
}
