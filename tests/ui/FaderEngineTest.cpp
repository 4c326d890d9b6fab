// The fader engine without a window, on virtual time: the 10 ms limit and its trailing sends, tags
// and channels over the pages, the device's values kept from being sent back, and the binding that
// follows the registry's active output.
#include "ui/FaderEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dmx/DMXOutput.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"

using namespace dmx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::TFakeOutput;
using ui::TFaderEngine;

namespace {

class FaderEngine : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop; // first: the engine's timer runs on virtual time
    std::unique_ptr<TFaderEngine> Engine;
    std::vector<std::pair<int, int>> Shown; // (fader, value) as a window would show them
    std::vector<std::string> Bound;         // the outputs OnBound announced

    FaderEngine() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        Engine = std::make_unique<TFaderEngine>();
        // The devices window relays each change of the active output; here the registry does.
        DMXOutput()->OnActiveInterfaceChange = [this](void*) { Engine->Rebind(); };
        Engine->OnBound = [this](IDMXInterface* a) { Bound.push_back(a ? a->GetName() : "none"); };
        // A fader moved to show a value reports the change as the user's own would.
        Engine->OnShowValue = [this](int fader, int value) {
            Shown.push_back({fader, value});
            Engine->FaderChange(fader, value);
        };
    }
    ~FaderEngine() override {
        Engine.reset();
        FinalizeDMXOutput();
    }
    static void Ack(TFakeOutput& out, int32_t ch, uint8_t v) {
        TDelegateUpdate updating(out.Intf.get());
        out.Intf->setDMXCh(ch, v);
    }
    // Outputs made active leave their activation in the log; tests read what came after.
    static void Activate(TFakeOutput& out) {
        out.Intf->SetActive(true);
        out.Delegate->Take();
    }
};

} // namespace

TEST_F(FaderEngine, OneMovePerIntervalAndTheLastValueOfEachChannelArrives) {
    TFakeOutput out;
    Activate(out);

    Engine->FaderChange(0, 10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,10)"));
    Loop.Advance(5);
    Engine->FaderChange(0, 20); // inside the interval: held
    Engine->FaderChange(0, 30); // replaces the held value of its channel
    Engine->FaderChange(1, 40);
    Engine->FaderChange(ui::TagMaster, 50);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    Loop.Advance(4);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    Loop.Advance(1); // the interval ends: the held moves follow one per interval, in order
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,30)"));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(1,40)"));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-1,50)"));
    EXPECT_TRUE(Engine->Limiting());
    Loop.Advance(10); // nothing left: the limit ends
    EXPECT_FALSE(Engine->Limiting());
    EXPECT_EQ(Loop.ActiveTimers(), 0);
    Engine->FaderChange(0, 31);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,31)"));

    // A held move keeps the channel it was made on when the page turns meanwhile.
    Engine->FaderChange(2, 7);
    ASSERT_TRUE(Engine->NextPage());
    Engine->FaderChange(2, 8);
    Loop.Advance(20);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,7)", "ChangedDMX(26,8)"));
}

TEST_F(FaderEngine, ASurfacesMovesAreShownOncePerFrameAndNeverOverAnythingNewer) {
    TFakeOutput out;
    Activate(out);
    Shown.clear();
    int heard = 0;
    Engine->OnFaderValue = [&](int, int, ui::TFaderSource source) { heard += source == ui::fsSurface; };

    Engine->SurfaceChange(0, 10); // the first after a quiet frame: at once
    Engine->SurfaceChange(0, 11);
    Engine->SurfaceChange(1, 20);
    Engine->SurfaceChange(0, 12);
    Engine->SurfaceChange(ui::TagMaster, 30);
    EXPECT_THAT(Shown, ElementsAre(std::pair(0, 10)));
    EXPECT_EQ(heard, 5) << "the surface hears of every move at once";
    Loop.Advance(ui::SurfaceFrameMs); // the frame ends: the last value of each fader
    EXPECT_THAT(Shown, UnorderedElementsAre(std::pair(0, 10), std::pair(0, 12), std::pair(1, 20),
                                            std::pair(ui::TagMaster, 30)));
    Loop.Advance(40);
    EXPECT_THAT(out.Delegate->Take(),
                ElementsAre("ChangedDMX(0,10)", "ChangedDMX(0,12)", "ChangedDMX(1,20)", "ChangedDMX(-1,30)"))
        << "every value went out as it came, and what the faders showed went out no more";

    // What a fader shows meanwhile is newer than what waits: the device's value, the user's move,
    // another page.
    Loop.Advance(2 * ui::SurfaceFrameMs);
    Shown.clear();
    Engine->SurfaceChange(2, 50);
    Engine->SurfaceChange(2, 51);
    Engine->SurfaceChange(3, 60);
    Engine->SurfaceChange(4, 70);
    Engine->SurfaceChange(5, 80);
    Ack(out, 2, 99);
    Engine->FaderChange(3, 61);
    Loop.Advance(ui::SurfaceFrameMs);
    EXPECT_THAT(Shown,
                UnorderedElementsAre(std::pair(2, 50), std::pair(2, 99), std::pair(4, 70), std::pair(5, 80)));
    Engine->SurfaceChange(6, 90); // the frames run on while there are moves
    ASSERT_TRUE(Engine->NextPage());
    Loop.Advance(ui::SurfaceFrameMs);
    EXPECT_EQ(Shown.size(), 4u) << "fader 7 shows another channel now";
    Loop.Advance(ui::SurfaceFrameMs);
    EXPECT_EQ(Loop.ActiveTimers(), 0) << "the frames end when nothing moves";
}

TEST_F(FaderEngine, TagsMapToChannelsOfTheShownPageAndValuesRoundHalfToEven) {
    TFakeOutput out;
    Activate(out);
    struct Case {
        int page; // 0-based
        int tag;
        double x;
        const char* sent;
    };
    const Case cases[] = {
        {0, 0, 10, "ChangedDMX(0,10)"},
        {0, 23, 2.5, "ChangedDMX(23,2)"},
        {1, 4, 3.5, "ChangedDMX(28,4)"},
        {2, 0, 127.49, "ChangedDMX(48,127)"},
        {0, ui::TagMaster, -3, "ChangedDMX(-1,0)"},
        {21, 0, 255, "ChangedDMX(504,255)"}, // the 22nd and last page: channels 505 to 512
        {21, 7, 300, "ChangedDMX(511,255)"},
        {21, ui::TagMaster, 128.5, "ChangedDMX(-1,128)"},
    };
    for (const auto& c : cases) {
        while (Engine->InitialChannel() / 24 < c.page)
            ASSERT_TRUE(Engine->NextPage());
        while (Engine->InitialChannel() / 24 > c.page)
            ASSERT_TRUE(Engine->PrevPage());
        Engine->FaderChange(c.tag, c.x);
        EXPECT_THAT(out.Delegate->Take(), ElementsAre(c.sent)) << c.page << " " << c.tag;
        Loop.Advance(10);
    }
    // Paging stops at both ends; the last page has 8 faders.
    EXPECT_FALSE(Engine->NextPage());
    EXPECT_EQ(Engine->InitialChannel(), 504);
    EXPECT_EQ(Engine->ShownFaders(), 8);
    while (Engine->PrevPage()) {
    }
    EXPECT_EQ(Engine->InitialChannel(), 0);
    EXPECT_FALSE(Engine->HasPrevPage());

    // Acknowledgements back to faders on page 3 (channels 48 to 71).
    Engine->NextPage();
    Engine->NextPage();
    struct Ack {
        int32_t ch;
        int fader;
    };
    for (auto a : {Ack{48, 0}, Ack{49, 1}, Ack{71, 23}, Ack{72, ui::NoFader}, Ack{47, ui::NoFader},
                   Ack{9, ui::NoFader}, Ack{DMXChMaster, ui::TagMaster}, Ack{DMXChUniverse, ui::NoFader},
                   Ack{DMXChAllChannels, ui::NoFader}})
        EXPECT_EQ(Engine->FaderOf(a.ch), a.fader) << a.ch;
}

TEST_F(FaderEngine, ShowParametersNeedShowMemoryAndShareTheLimit) {
    TFakeOutput plain("USB"), memory("PX", true);
    Activate(plain);
    for (int tag : {ui::TagStand, ui::TagFade, ui::TagSpeed, -9}) {
        Engine->FaderChange(tag, 500);
        Loop.Advance(10);
    }
    EXPECT_THAT(plain.Delegate->Take(), IsEmpty());

    Activate(memory);
    Engine->FaderChange(ui::TagStand, 2500.5); // a fraction stays
    Engine->FaderChange(ui::TagFade, 100);     // held
    Engine->FaderChange(ui::TagSpeed, 0.25);   // held
    Loop.Advance(20);
    EXPECT_THAT(memory.Delegate->Take(),
                ElementsAre("EditSetParameter(epSceneStand,25005)", "EditSetParameter(epSceneFade,1000)",
                            "EditSetParameter(epShowSpeed,2)"));
}

TEST_F(FaderEngine, TheOutputsAcknowledgementsMoveFadersAndAreNotSentBack) {
    TFakeOutput out;
    out.Delegate->Echo = true;
    out.Delegate->EchoOffset = -1; // the device accepts one less than asked
    std::vector<std::pair<int32_t, int32_t>> raw;
    Engine->OnAcknowledged = [&](int32_t ch, int32_t v) {
        EXPECT_TRUE(Engine->Showing());
        raw.push_back({ch, v});
    };
    Activate(out);
    Shown.clear();

    Engine->FaderChange(3, 100);
    EXPECT_THAT(Shown, ElementsAre(std::pair(3, 99)));
    Loop.Advance(20);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(3,100)")) << "the 99 went back";

    // The device's own reports, on page 2 (channels 24 to 47): only shown channels move a fader;
    // every report reaches OnAcknowledged as it came.
    Shown.clear();
    raw.clear();
    Engine->NextPage();
    Ack(out, 30, 77);
    Ack(out, 9, 66);
    {
        TDelegateUpdate updating(out.Intf.get());
        out.Intf->SetDMXMaster(42);
        out.Intf->setDMXCh(DMXChAllChannels, 5);
    }
    EXPECT_THAT(Shown, ElementsAre(std::pair(6, 77), std::pair(ui::TagMaster, 42)));
    EXPECT_THAT(raw, ElementsAre(std::pair(30, 77), std::pair(9, 66), std::pair(-1, 42), std::pair(-3, 5)));
    Loop.Advance(20);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    EXPECT_FALSE(Engine->Showing());

    // A window showing values of its own brackets them the same way.
    {
        TFaderEngine::TShowing showing(*Engine);
        Engine->FaderChange(0, 1);
        Engine->ChannelsChange(std::vector<ui::TChannelValue>{{0, 1}});
    }
    Loop.Advance(20);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
}

TEST_F(FaderEngine, BindingLoadsThePageAndMasterWithoutSendingThem) {
    TFakeOutput out;
    for (int ch = 0; ch < 512; ++ch)
        out.Intf->setDMXCh(ch, uint8_t(ch % 256));
    out.Intf->SetDMXMaster(200);
    Engine->NextPage();
    Shown.clear();
    out.Intf->SetActive(true);
    ASSERT_EQ(Shown.size(), 25u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(Shown[size_t(i)], std::pair(i, 24 + i));
    EXPECT_EQ(Shown[24], std::pair(ui::TagMaster, 200));
    Loop.Advance(20);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedActive(1)"));

    // The last page loads its 8 channels; a window without a master loads none.
    Shown.clear();
    while (Engine->NextPage()) {
    }
    Engine->ShowPage();
    EXPECT_EQ(Shown.size(), 8u);
    EXPECT_EQ(Shown.back(), std::pair(7, 511 % 256));
    TFaderEngine six({.Faders = 6, .LoadMaster = false});
    std::vector<std::pair<int, int>> sixShown;
    six.OnShowValue = [&](int f, int v) { sixShown.push_back({f, v}); };
    six.Rebind();
    EXPECT_THAT(sixShown, ElementsAre(std::pair(0, 0), std::pair(1, 1), std::pair(2, 2), std::pair(3, 3),
                                      std::pair(4, 4), std::pair(5, 5)));
    six.Unbind();
    Engine->Rebind(); // six took the output's acknowledgements over; give them back
}

TEST_F(FaderEngine, RebindingMovesEverySubscriptionToTheNewOutput) {
    TFakeOutput a("A", true), b("B", true);
    auto aStorage = foundation::Supports<IDMXStorageInterface>(a.Intf);
    auto bStorage = foundation::Supports<IDMXStorageInterface>(b.Intf);
    int reports = 0;
    Engine->OnEditParamsChange = [&](void*) {
        EXPECT_TRUE(Engine->Showing());
        ++reports;
    };
    auto subscribed = [](const IPtr<IDMXStorageInterface>& s) {
        EXPECT_EQ(bool(s->GetOnDMXChanged()), bool(s->GetOnEditParamsChange()));
        return bool(s->GetOnDMXChanged());
    };

    Activate(a);
    EXPECT_TRUE(subscribed(aStorage));
    EXPECT_EQ(Engine->Bound(), a.Intf.get());
    Engine->FaderChange(1, 5);
    Engine->FaderChange(1, 6); // held for A
    Activate(b);
    EXPECT_FALSE(subscribed(aStorage));
    EXPECT_TRUE(subscribed(bStorage));
    Loop.Advance(20);
    EXPECT_THAT(b.Delegate->Take(), IsEmpty()) << "a move made for A went to B";
    EXPECT_THAT(a.Delegate->Take(), ElementsAre("ChangedDMX(1,5)", "ChangedActive(0)"));
    {
        TDelegateUpdate updating(b.Intf.get());
        bStorage->SetSceneCurrent(3);
    }
    EXPECT_EQ(reports, 1);

    // None active: unsubscribed, and moves go nowhere.
    DMXOutput()->SetActiveDMXInterface(nullptr);
    EXPECT_FALSE(subscribed(bStorage));
    EXPECT_EQ(Engine->Bound(), nullptr);
    Engine->FaderChange(0, 9);
    Loop.Advance(20);
    EXPECT_THAT(a.Delegate->Take(), IsEmpty());
    EXPECT_THAT(b.Delegate->Take(), ElementsAre("ChangedActive(0)"));
    // The registry tells of none twice when the active output leaves (its own nested call first).
    EXPECT_THAT(Bound, ElementsAre("A", "none", "B", "none", "none"));

    // A change of the active output nobody relayed: what waited for the old one still stays with it.
    Activate(a);
    DMXOutput()->OnActiveInterfaceChange = nullptr;
    Engine->FaderChange(2, 1);
    Engine->FaderChange(2, 2);
    Activate(b);
    Loop.Advance(20);
    EXPECT_THAT(b.Delegate->Take(), IsEmpty());

    // Going away leaves no subscriber behind.
    Engine->Rebind();
    EXPECT_TRUE(subscribed(bStorage));
    Engine.reset();
    EXPECT_FALSE(subscribed(bStorage));
    EXPECT_FALSE(subscribed(aStorage));
}

TEST_F(FaderEngine, AColourMovesItsChannelsAsOneMove) {
    TFakeOutput out;
    Activate(out);
    auto colour = [this](uint8_t r, uint8_t g, uint8_t b) {
        const ui::TChannelValue values[] = {{0, r}, {1, g}, {2, b}, {3, r}, {4, g}, {5, b}};
        Engine->ChannelsChange(values);
    };
    colour(255, 128, 0);
    EXPECT_THAT(out.Delegate->Take(),
                ElementsAre("ChangedDMX(0,255)", "ChangedDMX(1,128)", "ChangedDMX(2,0)", "ChangedDMX(3,255)",
                            "ChangedDMX(4,128)", "ChangedDMX(5,0)"));
    colour(1, 2, 3); // held, then replaced by the latest colour
    colour(4, 5, 6);
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,4)", "ChangedDMX(1,5)", "ChangedDMX(2,6)",
                                                  "ChangedDMX(3,4)", "ChangedDMX(4,5)", "ChangedDMX(5,6)"));

    // A fader and the colour moving one channel inside one interval: its newest value is the last
    // to arrive, whichever moved first.
    colour(10, 10, 10);
    Engine->FaderChange(0, 99);
    Loop.Advance(30);
    EXPECT_EQ(out.Intf->getDMXCh(0), 99);
    EXPECT_EQ(out.Intf->getDMXCh(5), 10);
    out.Delegate->Take();
    Engine->FaderChange(4, 70);
    Engine->FaderChange(4, 77); // held, then overtaken by the colour
    colour(20, 20, 20);
    Loop.Advance(30);
    EXPECT_THAT(out.Delegate->Take(),
                ElementsAre("ChangedDMX(4,70)", "ChangedDMX(0,20)", "ChangedDMX(1,20)", "ChangedDMX(2,20)",
                            "ChangedDMX(3,20)", "ChangedDMX(4,20)", "ChangedDMX(5,20)"));

    // Only channels and the master take part.
    EXPECT_FALSE(Engine->Limiting());
    const ui::TChannelValue odd[] = {{512, 1}, {DMXChAllChannels, 1}, {-4, 1}, {DMXChMaster, 60}};
    Engine->ChannelsChange(odd);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-1,60)"));
}
