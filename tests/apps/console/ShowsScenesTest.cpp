// The console's show and scene half against the fake storage output: what each control sends,
// what locks and enables what, and what the window shows of the device's reports.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include <unistd.h>

#include "apps/console/MainForm.h"
#include "dmx/DMXOutput.h"
#include "foundation/Exceptions.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"
#include "ui/AdvTrackBar.h"
#include "ui/RowColGrid.h"
#include "uiseams/Dialogs.h"
#include "uiseams/ErrorMessages.h"

using namespace dmx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeOutput;

namespace {

// Each test gets a new window, bound to a fake output that has show memory and is already active,
// with its startup traffic drained. Loop is declared first, so it is destroyed last and outlives
// the window's timers.
class ShowsScenes : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop; // first: the window's timers run on virtual time
    std::unique_ptr<console::TForm1> Form;
    std::unique_ptr<TFakeOutput> Out;
    IPtr<IDMXStorageInterface> Storage;
    std::vector<std::string> Shown; // what reached the user through the error boundary

    // The show-message seam is set before the error messages are installed, so anything reported
    // through the error boundary lands in `Shown`. The final `Take()` discards what activation
    // sent, so each test's first `Sent()` holds only its own calls.
    ShowsScenes() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        platform::ShowMessage = [this](const std::string& text) { Shown.push_back(text); };
        ui::InstallErrorMessages();
        Form = std::make_unique<console::TForm1>();
        Form->show();
        Out = std::make_unique<TFakeOutput>("PX", true);
        Storage = foundation::Supports<IDMXStorageInterface>(Out->Intf);
        Out->Intf->SetActive(true);
        Out->Delegate->Take();
    }
    // The window goes first, while the output it subscribes to still exists. Every global seam is
    // then reset to an inert default, because tests install lambdas that capture this fixture or
    // their own locals, and those captures would dangle in the next test.
    ~ShowsScenes() override {
        Form.reset();
        Storage.reset();
        Out.reset();
        FinalizeDMXOutput();
        platform::SetExceptionHandler(nullptr);
        platform::ShowMessage = [](const std::string&) {};
        ui::AskOkCancel = [](const std::string&) { return false; };
        ui::SaveFileDialog = ui::OpenFileDialog = [](const ui::TFileDialogOptions&) { return std::string(); };
    }

    // A missing widget records a failure that names it, without stopping the test, and the
    // returned pointer is then null.
    template <class T> T* Find(const QString& name) {
        T* w = Form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    ui::TButtonsGrid* Grid(const QString& name) {
        // `dynamic_cast` gives null if the named widget is not a `TButtonsGrid`.
        return dynamic_cast<ui::TButtonsGrid*>(Find<QWidget>(name));
    }
    ui::TTrackBar* Bar(const QString& name) { return dynamic_cast<ui::TTrackBar*>(Find<QWidget>(name)); }
    void Click(const QString& button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // n counts from 1, as the button's text does.
    void Press(const QString& grid, int n) {
        // The grid indexes its buttons from 0, so `Press("FShowsGrid", 5)` clicks index 4, which
        // is why the play test expects `PlayShow(4,0)`.
        QTest::mouseClick(Grid(grid)->getButtons(n - 1), Qt::LeftButton);
    }
    bool Enabled(const QString& name) { return Find<QWidget>(name)->isEnabled(); }
    QString Text(const QString& label) { return Find<QLabel>(label)->text(); }
    // `Take()` empties the delegate's record, so each call returns only what was sent since the
    // previous one; a bare `Sent()` just discards.
    std::vector<std::string> Sent() { return Out->Delegate->Take(); }
    // `ModeMI` toggles between the modes, so this enters edit mode only from live mode, and it
    // drops the `SetEditMode(1)` that the switch sends.
    void EditMode() {
        Find<QAction>("ModeMI")->trigger();
        Sent();
    }
    // A device report, as the storage delegate writes one.
    template <class F> void Report(F fn) {
        // The guard lives for the whole of `fn`, so every setter `fn` calls runs inside it and is
        // handled as the device's own report; the report test checks that such a report sends
        // nothing back.
        TDelegateUpdate updating(Out->Intf.get());
        fn(*Storage);
    }
    // During play these five are disabled and the speed panel enabled, and the reverse when
    // stopped. The stop button stays enabled either way so that play can always be ended.
    void ExpectLocked(bool locked) {
        for (const char* name :
             {"ScenesGroupBox", "FShowsGrid", "ShowPlayButton", "ShowPlayStpGoButton", "LiveDMXLayout"})
            EXPECT_EQ(Enabled(name), !locked) << name;
        EXPECT_EQ(Enabled("SpeedPanel"), locked);
        EXPECT_TRUE(Enabled("ShowStopButton"));
    }
};

} // namespace

// Pins the window's initial layout: captions, titles, labels, bar ranges and tags, grid shapes,
// and which controls start enabled.
TEST_F(ShowsScenes, ControlsAsDesigned) {
    struct Item {
        const char* name;
        const char* caption;
    };
    for (auto [name, caption] :
         {Item{"ShowPlayButton", "Play"}, Item{"ShowPlayStpGoButton", "Go"}, Item{"ShowStopButton", "STOP"},
          Item{"ShowPrevButton", "Prev"}, Item{"ShowNextButton", "Next"}, Item{"Button5", "Play"},
          Item{"EditPrevButton", "Prev"}, Item{"EditNextButton", "Next"}, Item{"LiveButton", "Live"},
          Item{"DelShowButton", "Delete Show"}, Item{"DelSceneButton", "Delete Scene"},
          Item{"RecButton", "REC"}, Item{"AddButton", "Add Scene"}})
        EXPECT_EQ(Find<QPushButton>(name)->text(), caption) << name;
    for (auto [name, caption] :
         {Item{"ShowsGroupBox", "SHOWS"}, Item{"ScenesGroupBox", "SCENES"}, Item{"EditGB", "EDIT"}})
        EXPECT_EQ(Find<QGroupBox>(name)->title(), caption);
    for (auto [name, caption] :
         {Item{"LabelSpeed", "SPEED"}, Item{"LabelStand", "STAND"}, Item{"LabelFade", "FADE"},
          Item{"ShowSpeedLabel", "0"}, Item{"StandLabel", ""}, Item{"FadeLabel", ""}})
        EXPECT_EQ(Text(name), caption) << name;
    for (const char* toggle : {"ShowPlayButton", "ShowPlayStpGoButton", "LiveButton"})
        EXPECT_TRUE(Find<QPushButton>(toggle)->isCheckable()) << toggle;

    struct Range {
        const char* name;
        float min, max;
        int tag;
    };
    // Stand and fade use the same 100–10000 range; the speed bar spans 0.1 to 10. The tag values
    // are checked as they stand.
    for (auto r : {Range{"StandTB", 100, 10000, -2}, Range{"FadeTB", 100, 10000, -3},
                   Range{"ShowSpeedTB", 0.1f, 10, -4}}) {
        EXPECT_FLOAT_EQ(Bar(r.name)->GetMin(), r.min) << r.name;
        EXPECT_FLOAT_EQ(Bar(r.name)->GetMax(), r.max) << r.name;
        EXPECT_EQ(Bar(r.name)->property("tag").toInt(), r.tag) << r.name;
    }
    EXPECT_FLOAT_EQ(Bar("StandTB")->GetValue(), 100);

    struct GridSize {
        const char* name;
        int rows, cols;
        const char* parent;
    };
    for (auto g :
         {GridSize{"FShowsGrid", 3, 8, "ShowsGroupBox"}, GridSize{"FScenesGrid", 10, 10, "ScenesGroupBox"}}) {
        auto* grid = Grid(g.name);
        EXPECT_EQ(grid->GetRowCount(), g.rows);
        EXPECT_EQ(grid->GetColCount(), g.cols);
        EXPECT_EQ(grid->parentWidget()->objectName(), g.parent);
        // Button texts count from 1: the 3×8 grid's last button, index 23, reads "24".
        EXPECT_EQ(grid->getButtons(g.rows * g.cols - 1)->text(), QString::number(g.rows * g.cols));
        // -1 means no button is pressed.
        EXPECT_EQ(grid->GetButtonPressed(), -1);
    }
    // Live mode with a show memory bound: play controls on, editing and stepping off.
    EXPECT_TRUE(Enabled("ShowsScenesLayout"));
    EXPECT_FALSE(Enabled("EditGB"));
    EXPECT_FALSE(Enabled("SpeedPanel"));
    EXPECT_FALSE(Enabled("ShowPrevButton"));
    EXPECT_FALSE(Enabled("ShowNextButton"));
    EXPECT_TRUE(Find<QAction>("ModeMI")->isEnabled());
    EXPECT_TRUE(Find<QMenu>("MemoryMI")->menuAction()->isEnabled());
}

// The loop ends bound to nothing. Then `plain` is bound again for the stand-bar check.
TEST_F(ShowsScenes, AnOutputWithoutShowMemoryDisablesTheAreaAndTheMenus) {
    TFakeOutput plain("USB");
    struct Case {
        IDMXInterface* active;
        bool storage;
    };
    // Only the output with show memory enables the area and the two menus; a null binding disables
    // them like an output without show memory does. Edit mode stays off throughout, because
    // binding never enters it.
    for (auto c : {Case{plain.Intf.get(), false}, Case{Out->Intf.get(), true}, Case{nullptr, false}}) {
        DMXOutput()->SetActiveDMXInterface(c.active);
        EXPECT_EQ(Enabled("ShowsScenesLayout"), c.storage);
        EXPECT_EQ(Find<QAction>("ModeMI")->isEnabled(), c.storage);
        EXPECT_EQ(Find<QMenu>("MemoryMI")->menuAction()->isEnabled(), c.storage);
        EXPECT_FALSE(Enabled("EditGB"));
    }
    // Moving the stand bar with no show memory bound sends nothing (the bar is only disabled).
    DMXOutput()->SetActiveDMXInterface(plain.Intf.get());
    // Drops whatever binding sent, so only a send from the bar would show.
    plain.Delegate->Take();
    Bar("StandTB")->setValue(500);
    // 20 ms is more than the 10 ms the faders hold a move, so any held send would have gone out by
    // now.
    Loop.Advance(20);
    EXPECT_THAT(plain.Delegate->Take(), IsEmpty());
}

// Plain play sends the zero-based show with 0. Stop-and-go sends it with 1 and is the only mode
// that enables Prev and Next: show 5 gives `PlayShow(4,0)` and show 3 gives `PlayShow(2,1)`.
TEST_F(ShowsScenes, PlayingLocksTheWindowUntilStop) {
    struct Case {
        int show; // as shown on its button
        const char* button;
        const char* sent;
        bool stepping; // "Prev" and "Next" enabled
    };
    for (auto c : {Case{5, "ShowPlayButton", "PlayShow(4,0)", false},
                   Case{3, "ShowPlayStpGoButton", "PlayShow(2,1)", true}}) {
        Press("FShowsGrid", c.show);
        EXPECT_THAT(Sent(), IsEmpty()) << "outside edit mode a selection only marks the show";
        Click(c.button);
        EXPECT_THAT(Sent(), ElementsAre(c.sent));
        ExpectLocked(true);
        EXPECT_TRUE(Find<QPushButton>(c.button)->isChecked());
        EXPECT_EQ(Enabled("ShowPrevButton"), c.stepping);
        EXPECT_EQ(Enabled("ShowNextButton"), c.stepping);
        // In plain play both buttons are disabled, so these clicks reach no handler and nothing is
        // sent.
        Click("ShowNextButton");
        Click("ShowPrevButton");
        const std::vector<std::string> steps{"PlayMakeAction(paNext)", "PlayMakeAction(paPrev)"};
        EXPECT_EQ(Sent(), c.stepping ? steps : std::vector<std::string>{});
        // Stop sends `paStop`, releases the play button, unlocks the window and disables stepping
        // again.
        Click("ShowStopButton");
        EXPECT_THAT(Sent(), ElementsAre("PlayMakeAction(paStop)"));
        ExpectLocked(false);
        EXPECT_FALSE(Find<QPushButton>(c.button)->isChecked());
        EXPECT_FALSE(Enabled("ShowPrevButton"));
        EXPECT_FALSE(Enabled("ShowNextButton"));
    }
    // With no show selected the window still locks; the interface sends nothing.
    Grid("FShowsGrid")->SetButtonPressed(-1);
    Click("ShowPlayButton");
    EXPECT_THAT(Sent(), IsEmpty());
    ExpectLocked(true);
    Click("ShowStopButton");
    ExpectLocked(false);

    // A scene plays from the scenes grid.
    Press("FScenesGrid", 10);
    // Scene 10 sits at index 9, hence `PlayScene(9)`.
    Click("Button5");
    EXPECT_THAT(Sent(), ElementsAre("PlayScene(9)"));
}

// Show 1 is played so that the speed panel is enabled; the `PlayShow` this sends is discarded.
TEST_F(ShowsScenes, TheSpeedBarGoesThroughTheFaderLimitWithItsLogarithmicValue) {
    Press("FShowsGrid", 1);
    Click("ShowPlayButton");
    Sent();
    auto* speed = Bar("ShowSpeedTB");
    // The bar maps linearly onto log10 of 0.1–10, so the full bar gives 10 and the half bar gives
    // 10^0 = 1.0. The value sent is the speed times 10, so 10 goes out as 100 at once and 1.0 goes
    // out as 10 only after the held 10 ms.
    speed->setValue(speed->maximum());     // the user at the right end: 10
    speed->setValue(speed->maximum() / 2); // within 10 ms: waits, keeping the latest move: 1.0
    EXPECT_THAT(Sent(), ElementsAre("EditSetParameter(epShowSpeed,100)"));
    Loop.Advance(10);
    EXPECT_THAT(Sent(), ElementsAre("EditSetParameter(epShowSpeed,10)"));
    EXPECT_EQ(Text("ShowSpeedLabel"), "0") << "the label shows only what the device confirmed";
}

// Show 2 and scene 7 are selected in live mode so that entering edit mode can be seen to clear
// them.
TEST_F(ShowsScenes, EditModeSelectsRecordsAndSetsTimes) {
    Press("FShowsGrid", 2);
    Press("FScenesGrid", 7);
    auto* mode = Find<QAction>("ModeMI");
    mode->trigger();
    EXPECT_THAT(Sent(), ElementsAre("SetEditMode(1)"));
    EXPECT_EQ(mode->text(), "Go To Live Mode");
    EXPECT_EQ(Grid("FShowsGrid")->GetButtonPressed(), -1);
    EXPECT_EQ(Grid("FScenesGrid")->GetButtonPressed(), -1);
    EXPECT_FALSE(Grid("FShowsGrid")->getButtons(1)->isChecked());
    EXPECT_TRUE(Enabled("EditGB"));
    EXPECT_FALSE(Enabled("PlayShowLayout"));
    EXPECT_FALSE(Enabled("PlaySceneLayout"));

    // A grid button already pressed does nothing.
    Press("FShowsGrid", 2);
    Press("FShowsGrid", 2);
    EXPECT_THAT(Sent(), ElementsAre("EditShow(1)"));
    struct Case {
        const char* button;
        const char* sent;
    };
    // Each edit button sends one call. Live is a checkable toggle, so its first click turns live
    // mode on.
    for (auto c :
         {Case{"RecButton", "EditMakeAction(eaRec)"}, Case{"AddButton", "EditMakeAction(eaAddScene)"},
          Case{"EditNextButton", "EditMakeAction(eaNext)"}, Case{"EditPrevButton", "EditMakeAction(eaPrev)"},
          Case{"DelShowButton", "EditMakeAction(eaDelShow)"}, Case{"LiveButton", "SetLiveMode(1)"}}) {
        Click(c.button);
        EXPECT_THAT(Sent(), ElementsAre(c.sent)) << c.button;
    }
    // Scene 4 is index 3. The repeated press sends nothing, so only one `EditScene` comes before
    // the delete.
    Press("FScenesGrid", 4);
    Press("FScenesGrid", 4);
    Click("DelSceneButton");
    EXPECT_THAT(Sent(), ElementsAre("EditScene(3)", "EditMakeAction(eaDelScene)"));

    // Stand and fade in milliseconds through the fader change, one per 10 ms.
    Loop.Advance(10);
    Bar("StandTB")->SetValue(2500);
    Bar("StandTB")->setValue(Bar("StandTB")->value() + 1); // as the user's arrow key
    const float stand = Bar("StandTB")->GetValue();
    Bar("FadeTB")->setValue(Bar("FadeTB")->maximum());
    // Only one stand call is expected, carrying the value after the arrow step, in tenths of a
    // millisecond: 2500 ms would go out as 25000.
    EXPECT_THAT(Sent(),
                ElementsAre("EditSetParameter(epSceneStand," + std::to_string(int(stand * 10)) + ")"));
    Loop.Advance(10);
    // The held fade goes out after the window: 10000 ms at the top of the bar, times 10, is
    // 100000.
    EXPECT_THAT(Sent(), ElementsAre("EditSetParameter(epSceneFade,100000)"));

    mode->trigger();
    EXPECT_THAT(Sent(), ElementsAre("SetEditMode(0)"));
    EXPECT_EQ(mode->text(), "Go To Edit Mode");
    EXPECT_FALSE(Enabled("EditGB"));
    EXPECT_TRUE(Enabled("PlayShowLayout"));
    EXPECT_TRUE(Enabled("PlaySceneLayout"));
}

// Enters edit mode before the device reports.
TEST_F(ShowsScenes, DeviceReportsShowWhatTheDeviceConfirmed) {
    EditMode();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float fade, stand, speed;
        const char *fadeText, *standText, *speedText;
    };
    // Labels show fade and stand in seconds (2500 → "2.5") and speed as its reciprocal, to at most
    // four decimals (3 → "0.3333", 0.5 → "2").
    const Case cases[] = {
        {2500, 1000, 4, "2.5", "1", "0.25"},
        {100, 10000, 0.5f, "0.1", "10", "2"},
        {1234, 333, 3, "1.234", "0.333", "0.3333"},
        {2500, 1000, 0, "2.5", "1", "0"}, // speed 0 is shown as itself; the bar keeps its place
        {nan, inf, nan, "2.5", "1", "0"}, // not numbers: bars and labels keep what they showed
        {-inf, nan, inf, "2.5", "1", "0"},
    };
    // Expected bar positions carry over from case to case, because a rejected value leaves each
    // bar where the previous case put it.
    float fadeAt = 0, standAt = 0, speedAt = 0;
    for (const auto& c : cases) {
        Report([&](IDMXStorageInterface& s) {
            s.SetSceneEditingFade(c.fade);
            s.SetSceneEditingStand(c.stand);
            s.SetShowSpeed(c.speed);
        });
        EXPECT_EQ(Text("FadeLabel"), c.fadeText) << c.fade;
        EXPECT_EQ(Text("StandLabel"), c.standText) << c.stand;
        EXPECT_EQ(Text("ShowSpeedLabel"), c.speedText) << c.speed;
        // Fade and stand bars take finite values clamped to 100–10000. The speed bar, read back
        // logarithmically, moves only for finite speeds above 0.
        if (std::isfinite(c.fade)) fadeAt = std::clamp(c.fade, 100.f, 10000.f);
        if (std::isfinite(c.stand)) standAt = std::clamp(c.stand, 100.f, 10000.f);
        if (std::isfinite(c.speed) && c.speed > 0) speedAt = c.speed;
        EXPECT_FLOAT_EQ(Bar("FadeTB")->GetValue(), fadeAt);
        EXPECT_FLOAT_EQ(Bar("StandTB")->GetValue(), standAt);
        EXPECT_NEAR(Bar("ShowSpeedTB")->GetValueLog(), speedAt, 1e-4);
    }

    // Selections, live mode and black-out; numbers the grids have no button for release them.
    struct Selection {
        int scene, show;
        int sceneShown, showShown;
    };
    // Reports give zero-based indexes. The scenes grid has 100 buttons and the shows grid 24, so
    // 120, 24, -1 and -129 release the grid, while 99 and 0 select its last and first buttons.
    for (auto c : {Selection{4, 2, 4, 2}, Selection{120, 23, -1, 23}, Selection{5, -129, 5, -1},
                   Selection{-1, 24, -1, -1}, Selection{99, 0, 99, 0}}) {
        Report([&](IDMXStorageInterface& s) {
            s.SetSceneCurrent(c.scene);
            s.EditShow(c.show);
        });
        EXPECT_EQ(Grid("FScenesGrid")->GetButtonPressed(), c.sceneShown) << c.scene;
        EXPECT_EQ(Grid("FShowsGrid")->GetButtonPressed(), c.showShown) << c.show;
    }
    // Black-out is set on the interface itself, not through the window, yet the button still
    // follows it.
    Out->Intf->SetBlackOut(true);
    Report([](IDMXStorageInterface& s) { s.SetLiveMode(true); });
    EXPECT_TRUE(Find<QPushButton>("LiveButton")->isChecked());
    EXPECT_TRUE(Find<QPushButton>("BlackOutButton")->isChecked());
    // Drops anything these two changes sent, so the next check counts only the stand report.
    Sent();

    // Showing a report sends nothing back, not even through the 10 ms window.
    Report([](IDMXStorageInterface& s) { s.SetSceneEditingStand(4000); });
    Loop.Advance(20);
    EXPECT_THAT(Sent(), IsEmpty());

    // Outside edit mode the shows grid stays where the user left it.
    Find<QAction>("ModeMI")->trigger();
    Press("FShowsGrid", 6);
    Sent();
    Report([](IDMXStorageInterface& s) { s.SetSceneCurrent(7); });
    EXPECT_EQ(Grid("FShowsGrid")->GetButtonPressed(), 5);
    EXPECT_EQ(Grid("FScenesGrid")->GetButtonPressed(), 7);
}

// `Out` plays show 3 in stop-and-go mode before any rebinding. `other` also has show memory, and
// `plain` has none.
TEST_F(ShowsScenes, EachBindingSetsTheLockEditModeAndSubscriptions) {
    TFakeOutput other("Other", true), plain("USB");
    auto otherStorage = foundation::Supports<IDMXStorageInterface>(other.Intf);

    // Out plays show 3 stop-and-go; binding elsewhere and back follows what each output does.
    Press("FShowsGrid", 3);
    Click("ShowPlayStpGoButton");
    struct Case {
        IDMXInterface* active;
        bool locked, stepping;
    };
    for (auto c : {Case{plain.Intf.get(), false, false}, Case{Out->Intf.get(), true, true},
                   Case{nullptr, false, false}, Case{Out->Intf.get(), true, true},
                   Case{other.Intf.get(), false, false}}) {
        DMXOutput()->SetActiveDMXInterface(c.active);
        // The full lock check runs only for the two outputs with show memory: for the others the
        // whole area is disabled, stop button included, as the earlier test shows.
        if (c.active == Out->Intf.get() || c.active == other.Intf.get()) ExpectLocked(c.locked);
        // Whatever is bound, the live faders follow the lock state, so a binding change never
        // leaves them disabled while nothing is playing.
        EXPECT_EQ(Enabled("LiveDMXLayout"), !c.locked) << "the faders must not stay dead";
        // Back on `Out`, the window shows it still playing stop-and-go, with the lock and
        // stepping; on `other`, nothing is playing.
        EXPECT_EQ(Enabled("ShowNextButton"), c.stepping);
    }
    Sent();
    other.Delegate->Take();

    // Out is left in edit mode by binding another output; bound again it is told to leave it.
    DMXOutput()->SetActiveDMXInterface(Out->Intf.get());
    Click("ShowStopButton");
    EditMode();
    other.Delegate->Take();
    // The window drops out of edit mode on rebinding, but sends `Out` nothing about it, so the
    // device stays in edit mode.
    DMXOutput()->SetActiveDMXInterface(other.Intf.get());
    EXPECT_EQ(Find<QAction>("ModeMI")->text(), "Go To Edit Mode");
    EXPECT_FALSE(Enabled("EditGB"));
    EXPECT_TRUE(Storage->GetEditMode());
    // The output that was left no longer reports to the window; the bound one does.
    EXPECT_FALSE(Storage->GetOnEditParamsChange());
    EXPECT_TRUE(otherStorage->GetOnEditParamsChange());
    DMXOutput()->SetActiveDMXInterface(Out->Intf.get());
    // Besides the two activation changes, rebinding `Out` sends `SetEditMode(0)` to take it out of
    // the edit mode it was left in.
    EXPECT_THAT(Sent(), ElementsAre("ChangedActive(0)", "ChangedActive(1)", "SetEditMode(0)"));
    EXPECT_FALSE(Storage->GetEditMode());
    EXPECT_THAT(other.Delegate->Take(), ElementsAre("ChangedActive(1)", "ChangedActive(0)"));

    // Closing the window leaves no subscriber behind.
    Form.reset();
    EXPECT_FALSE(Storage->GetOnEditParamsChange());
}

TEST_F(ShowsScenes, ClearingAsksFirstAndCancelSendsNothing) {
    std::vector<std::string> asked;
    // The first pass cancels and sends nothing; the second confirms and sends `ClearMemory`. The
    // same question is asked both times.
    for (bool ok : {false, true}) {
        ui::AskOkCancel = [&asked, ok](const std::string& text) {
            asked.push_back(text);
            return ok;
        };
        Find<QAction>("ClearMemoryMI")->trigger();
        EXPECT_EQ(Sent(), ok ? std::vector<std::string>{"ClearMemory"} : std::vector<std::string>{});
    }
    EXPECT_THAT(asked, ElementsAre("This will clear the entire memory of the device. Are you sure?",
                                   "This will clear the entire memory of the device. Are you sure?"));
    // Available in edit mode too.
    EditMode();
    Find<QAction>("ClearMemoryMI")->trigger();
    EXPECT_THAT(Sent(), ElementsAre("ClearMemory"));
}

TEST_F(ShowsScenes, BackupAndRestoreThroughTheFileDialogs) {
    // The directory name carries the process id so that concurrent runs do not share files.
    const auto dir = std::filesystem::temp_directory_path() / ("lumacue-shows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "show.bin").string();
    std::vector<ui::TFileDialogOptions> dialogs;
    std::string answer; // empty: the user cancels
    auto dialog = [&](const ui::TFileDialogOptions& o) {
        dialogs.push_back(o);
        return answer;
    };
    // Both dialogs return `answer` and log their options, so one lambda covers backup and restore.
    ui::SaveFileDialog = ui::OpenFileDialog = dialog;

    // An empty answer counts as a cancel, so neither action sends anything, but both dialogs still
    // open with the same filter and extension.
    Find<QAction>("BackupMemoriMI")->trigger();
    Find<QAction>("RestoreMemoryMI")->trigger();
    EXPECT_THAT(Sent(), IsEmpty());
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto& o : dialogs) {
        EXPECT_EQ(o.Filter, "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*");
        EXPECT_EQ(o.DefaultExt, "bin");
    }

    answer = file;
    Find<QAction>("BackupMemoriMI")->trigger();
    EXPECT_THAT(Sent(), ElementsAre("SaveCuesToStream"));
    // The fake's save wrote three bytes to the chosen file. The restore then reports the same 3 as
    // the file's size.
    EXPECT_EQ(std::filesystem::file_size(file), 3u); // what the fake transfer wrote
    Find<QAction>("RestoreMemoryMI")->trigger();
    EXPECT_THAT(Sent(), ElementsAre("LoadCuesFromStream(3)"));
    EXPECT_THAT(Shown, IsEmpty());
    std::filesystem::remove_all(dir);
}

TEST_F(ShowsScenes, MemoryErrorsAreShownOnceAndTheWindowGoesOn) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("lumacue-errors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.bin").string();
    std::string answer;
    ui::SaveFileDialog = ui::OpenFileDialog = [&](const ui::TFileDialogOptions&) { return answer; };

    // A folder that is not there: said before any transfer starts.
    answer = (dir / "missing" / "backup.bin").string();
    Find<QAction>("BackupMemoriMI")->trigger();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_THAT(Shown[0], ::testing::HasSubstr("Cannot create file"));
    EXPECT_THAT(Sent(), IsEmpty());

    // A restore file shorter than the memory: the transfer's read error.
    {
        std::FILE* f = std::fopen(good.c_str(), "wb");
        std::fputs("abc", f);
        std::fclose(f);
    }
    // The fake load asks for 100 bytes from a 3-byte file, so the read fails. The error boundary
    // shows the stream's message once.
    Out->Delegate->OnLoadCues = [](foundation::TStream& s) {
        uint8_t buffer[100];
        s.ReadBuffer(buffer, sizeof buffer);
    };
    answer = good;
    Find<QAction>("RestoreMemoryMI")->trigger();
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[1], "Stream read error");

    // The user interrupting a backup: nothing shown, and the previous backup stays as it was.
    Out->Delegate->OnSaveCues = [](foundation::TStream&) { throw foundation::EAbort(); };
    Find<QAction>("BackupMemoriMI")->trigger();
    EXPECT_EQ(Shown.size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(good), 3u);
    Sent();

    // The window goes on.
    Press("FShowsGrid", 1);
    Click("ShowPlayButton");
    EXPECT_THAT(Sent(), ElementsAre("PlayShow(0,0)"));
    std::filesystem::remove_all(dir);
}
