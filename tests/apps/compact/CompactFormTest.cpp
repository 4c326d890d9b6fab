// The compact main window in both of its programs against a fake output with show memory: the
// controls, the names, what each control sends, what locks what, and what the window shows of the
// device's acknowledgements and reports.
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "apps/compact/MainForm.h"
#include "dmx/DMXOutput.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"
#include "tests/support/FormControls.h"
#include "tests/support/ScopedEnv.h"
#include "ui/AdvTrackBar.h"
#include "ui/RowColGrid.h"
#include "ui/ShowsNameEditForm.h"
#include "uiseams/ErrorMessages.h"

using namespace dmx;
using compact::TVariant;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeOutput;

namespace {

// Reads the whole file into one string; a file that cannot be opened yields an empty string, which
// the tests compare like any other content.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test opens the compact window for the variant it is given and looks its controls up by
// object name through TFormControls. The fake output, its storage interface and the list of shown
// messages are shared by all the helpers below.
class CompactForm : public ::testing::TestWithParam<TVariant>, protected testsupport::TFormControls {
protected:
    platform::testing::TVirtualLoop Loop; // first: the window's timers run on virtual time
    testsupport::TTempFolder Folder;
    // Tests may point this somewhere else before calling Open, as the unwritable-folder test does,
    // because the window reads and writes the path only once it is created.
    std::string OptionsFile = Folder.Folder() + "options.ini";
    std::unique_ptr<compact::TForm1> Form;
    std::unique_ptr<TFakeOutput> Out;
    IPtr<IDMXStorageInterface> Storage;
    std::vector<std::string> Shown; // what reached the user through the error boundary

    // The lambda looks the window up on every call, so control lookups always reach the window
    // that Open made most recently. ShowMessage is routed into Shown before the error messages are
    // installed, so every message the user would see is captured.
    CompactForm() : TFormControls([this] { return static_cast<QWidget*>(Form.get()); }) {
        InstallDMXInterfaces();
        InstallDMXOutput();
        platform::ShowMessage = [this](const std::string& text) { Shown.push_back(text); };
        ui::InstallErrorMessages();
    }
    // The window is destroyed first, then the storage and the fake output it listened to, and the
    // DMX output is finalized last. The global exception and message hooks are reset so a later
    // test cannot write into the Shown list of a fixture that no longer exists.
    ~CompactForm() override {
        Form.reset();
        Storage.reset();
        Out.reset();
        FinalizeDMXOutput();
        platform::SetExceptionHandler(nullptr);
        platform::ShowMessage = [](const std::string&) {};
    }

    TVariant Variant() const { return GetParam(); }
    // Replacing Form destroys any earlier window before the new one is shown.
    void Open(TVariant AVariant) {
        Form = std::make_unique<compact::TForm1>(AVariant, OptionsFile);
        Form->show();
    }
    // The window with the fake output made active by the devices window, as at a real start.
    void OpenBound(TVariant AVariant) {
        Open(AVariant);
        Out = std::make_unique<TFakeOutput>("Fake", true);
        Storage = foundation::Supports<IDMXStorageInterface>(Out->Intf);
        // The window activates the first output one loop turn after it appears, so a zero-length
        // advance runs that deferred step.
        Loop.Advance(0);
        // Drains the ChangedActive(1) that activation sends, so each test starts from an empty
        // sent list.
        Sent();
    }

    ui::TArcDial* Dial(const QString& name) { return dynamic_cast<ui::TArcDial*>(Find<QWidget>(name)); }
    QTabWidget* Tabs() { return Find<QTabWidget>("TabControl"); }
    bool Enabled(const QString& name) { return Find<QWidget>(name)->isEnabled(); }
    // Each call returns only what the fake delegate recorded since the previous call.
    std::vector<std::string> Sent() { return Out->Delegate->Take(); }
    QStringList ButtonTexts(const QString& grid) {
        QStringList r;
        for (int i = 0; i < Grid(grid)->GetButtonsCount(); ++i)
            r << Grid(grid)->getButtons(i)->text();
        return r;
    }
    // A device report, as the storage delegate writes one.
    template <class F> void Report(F fn) {
        // The update guard is held on the interface for the whole callback, so the calls arrive
        // the way the storage delegate delivers them from the device.
        TDelegateUpdate updating(Out->Intf.get());
        fn(*Storage);
    }
    // Sets a channel under the same guard, which makes the value look like the device's
    // acknowledgement rather than a move made by the user.
    void Ack(int32_t channel, uint8_t value) {
        TDelegateUpdate updating(Out->Intf.get());
        Out->Intf->setDMXCh(channel, value);
    }
    // Tab index 1 is PROGRAM and index 0 is PLAY.
    bool ProgramTabEnabled() { return Tabs()->isTabEnabled(1); }
    // Show numbers start at 1, while grid buttons start at 0; for example, Background(4) reads
    // button 3.
    QVariant Background(int show) {
        return Grid("FPlayShowsGrid")->getButtons(show - 1)->property("background");
    }
};

} // namespace

TEST_P(CompactForm, ControlsAsDesigned) {
    Open(Variant());
    // The RGB variant names the first three faders Red, Green and Blue, hides panels 4 to 6 and
    // shows the colour picker; the other variant shows six "Ch n" faders and no picker.
    const bool rgb = Variant() == TVariant::RGB;
    EXPECT_EQ(Form->windowTitle(), rgb ? "Lumacue RGB" : "Lumacue 6");
    EXPECT_EQ(Tabs()->tabText(0), "PLAY");
    EXPECT_EQ(Tabs()->tabText(1), "PROGRAM");
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_EQ(Text("InfoLabel"), "No active DMX device");
    // Everything fits the window's size, colour picker included.
    EXPECT_EQ(Form->size(), QSize(520, 702));
    EXPECT_LE(Form->minimumSizeHint().width(), 520);
    EXPECT_LE(Form->minimumSizeHint().height(), 702);

    struct Item {
        const char* name;
        const char* caption;
    };
    for (auto [name, caption] : {Item{"ShowPlayButton", "PLAY"}, Item{"ShowStopButton", "STOP"},
                                 Item{"AddSceneButton", "Add New Scene"},
                                 Item{"DelSceneButton", "Delete Show"}, Item{"RecSceneButton", "Rec Scene"}})
        EXPECT_EQ(Find<QPushButton>(name)->text(), caption) << name;
    EXPECT_TRUE(Find<QPushButton>("ShowPlayButton")->isCheckable());
    for (auto [name, caption] : {Item{"PlayShowsGB", "SHOWS"}, Item{"RecordShowsGB", "SHOWS"},
                                 Item{"GroupBox2", "CHANNELS"}, Item{"GroupBox1", "TIMING"}})
        EXPECT_EQ(Find<QGroupBox>(name)->title(), caption) << name;
    for (auto [name, caption] :
         {Item{"CurrentSceneLabel", "0"}, Item{"CurrentSceneCaption", "CURRENT SCENE"},
          Item{"MasterCaption", "GRAND MASTER"}, Item{"MasterLabel", "0"}, Item{"SpeedCaption", "SPEED"},
          Item{"ShowSpeedLabel", "0"}, Item{"StandCaption", "STAND"}, Item{"StandLabel", "0"},
          Item{"FadeCaption", "FADE"}, Item{"FadeLabel", "0"}})
        EXPECT_EQ(Text(name), caption) << name;
    EXPECT_TRUE(Find<QWidget>("CurrentSceneLayout")->isHidden());
    EXPECT_FALSE(Enabled("SpeedPanel"));

    auto* master = Find<QSlider>("MasterTB");
    EXPECT_EQ(master->orientation(), Qt::Horizontal);
    EXPECT_EQ(master->maximum(), 255);
    // The tags route each control: -1 is the master, 0 to 5 are the channel faders, -2 is stand,
    // -3 is fade and -4 is speed. The sent messages carry the tag as the channel, for example
    // ChangedDMX(-1,200) for the master.
    EXPECT_EQ(master->property("tag").toInt(), -1);
    const char* rgbNames[] = {"Red", "Green", "Blue"};
    for (int n = 1; n <= 6; ++n) {
        const QString s = QString::number(n);
        auto* fader = Find<QSlider>("TrackBar" + s);
        EXPECT_EQ(fader->orientation(), Qt::Horizontal);
        EXPECT_EQ(fader->maximum(), 255);
        EXPECT_EQ(fader->property("tag").toInt(), n - 1);
        EXPECT_EQ(Text("ValueLabel" + s), "0");
        // For example, n=2 expects "Green" in the RGB program, and n=4 expects "Ch 4" in both
        // programs.
        EXPECT_EQ(Text("Label" + s), rgb && n <= 3 ? rgbNames[n - 1] : "Ch " + s);
        EXPECT_EQ(Find<QWidget>("Panel" + s)->isHidden(), rgb && n > 3) << n;
    }
    auto* color = Find<QColorDialog>("ColorPanel");
    EXPECT_EQ(color->isHidden(), !rgb);
    EXPECT_EQ(color->currentColor(), QColor(Qt::white));
    EXPECT_TRUE(color->testOption(QColorDialog::NoButtons));
    EXPECT_FALSE(color->testOption(QColorDialog::ShowAlphaChannel));

    auto* speed = dynamic_cast<ui::TTrackBar*>(Find<QWidget>("ShowSpeedTB"));
    EXPECT_FLOAT_EQ(speed->GetMin(), 0.1f);
    EXPECT_FLOAT_EQ(speed->GetMax(), 10);
    EXPECT_FLOAT_EQ(speed->GetValue(), 1);
    EXPECT_EQ(speed->property("tag").toInt(), -4);
    // Both dials map a data range of 100 to 10000 onto the arc from 30 to 330 degrees.
    for (auto [name, tag] : {std::pair{"StandDial", -2}, std::pair{"FadeDial", -3}}) {
        auto* dial = Dial(name);
        EXPECT_FLOAT_EQ(dial->GetMinAngle(), 30) << name;
        EXPECT_FLOAT_EQ(dial->GetMaxAngle(), 330) << name;
        EXPECT_FLOAT_EQ(dial->GetDataMin(), 100) << name;
        EXPECT_FLOAT_EQ(dial->GetDataMax(), 10000) << name;
        EXPECT_EQ(dial->property("tag").toInt(), tag) << name;
    }
    for (auto [grid, box] :
         {std::pair{"FPlayShowsGrid", "PlayShowsGB"}, std::pair{"FRecordShowsGrid", "RecordShowsGB"}}) {
        EXPECT_EQ(Grid(grid)->GetRowCount(), 4);
        EXPECT_EQ(Grid(grid)->GetColCount(), 2);
        EXPECT_EQ(Grid(grid)->parentWidget()->objectName(), box);
        EXPECT_EQ(ButtonTexts(grid), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
    }
    for (auto [name, caption] : {Item{"ShowsNamesMI", "Shows Names"}, Item{"MenuItem2", "ArtNet Options"},
                                 Item{"OutputMI", "Devices"}}) {
        EXPECT_EQ(Find<QAction>(name)->text(), caption);
        EXPECT_TRUE(Find<QAction>(name)->isEnabled());
    }
}

TEST_P(CompactForm, TheFirstOutputBecomesActiveByItselfAndItsValuesAreShown) {
    Open(Variant());
    Out = std::make_unique<TFakeOutput>("Fake", true);
    // The value is set before the output becomes active, and the window must pick it up on
    // activation: channel 1 is the second fader.
    Out->Intf->setDMXCh(1, 77);
    EXPECT_EQ(Text("InfoLabel"), "No active DMX device"); // a loop turn later
    Loop.Advance(0);
    EXPECT_EQ(Text("InfoLabel"), "Active Device: Fake");
    EXPECT_EQ(Find<QSlider>("TrackBar2")->value(), 77);
    EXPECT_EQ(Text("ValueLabel2"), "77");
    EXPECT_THAT(Sent(), ElementsAre("ChangedActive(1)")); // showing the values sends none back

    // Dropping the output updates the label at once, with no loop turn needed.
    Out.reset();
    EXPECT_EQ(Text("InfoLabel"), "No active DMX device");
}

TEST_P(CompactForm, NamesComeFromTheSettingsFileAndAreWrittenBack) {
    struct Case {
        const char* value;
        QStringList names;
    };
    // Fewer than eight names are padded with show numbers, and more than eight are cut to eight.
    // For example, "A;B;C" becomes A;B;C;4;5;6;7;8, and that full list is written back to the
    // file.
    for (const auto& c : {Case{"A;B;C", {"A", "B", "C", "4", "5", "6", "7", "8"}},
                          Case{"1;2;3;4;5;6;7;8;9;10", {"1", "2", "3", "4", "5", "6", "7", "8"}}}) {
        std::ofstream(OptionsFile) << "[Global]\nShowsNames=" << c.value << "\n";
        Open(Variant());
        EXPECT_EQ(ButtonTexts("FPlayShowsGrid"), c.names) << c.value;
        EXPECT_EQ(ButtonTexts("FRecordShowsGrid"), c.names) << c.value;
        EXPECT_EQ(ReadFile(OptionsFile), "[Global]\nShowsNames=" + c.names.join(";").toStdString() + "\n");
        // The next case must open a new window so that the rewritten file is read.
        Form.reset();
    }
}

TEST_P(CompactForm, ShowsNamesSavesWhatTheWindowEndsWithAndWritesItOnTheButtons) {
    Open(Variant());
    // The trigger below blocks inside the modal dialog's own loop, so this zero-delay timer runs
    // while the dialog is open and fills it in and accepts it.
    QTimer::singleShot(0, [] {
        auto* edit = qobject_cast<ui::TFormShowsNameEdit*>(QApplication::activeModalWidget());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->NumShows(), 8);
        edit->SetShowsNames({"A", "B", "C", "D", "E", "F", "G", "H"});
        edit->accept();
    });
    Find<QAction>("ShowsNamesMI")->trigger();
    const QStringList letters{"A", "B", "C", "D", "E", "F", "G", "H"};
    EXPECT_EQ(ButtonTexts("FPlayShowsGrid"), letters);
    EXPECT_EQ(ButtonTexts("FRecordShowsGrid"), letters);
    EXPECT_EQ(ReadFile(OptionsFile), "[Global]\nShowsNames=A;B;C;D;E;F;G;H\n");
    EXPECT_THAT(Shown, IsEmpty());
}

TEST_P(CompactForm, AFolderThatCannotBeWrittenKeepsTheNamesInMemoryAndShowsTheFailedSaveOnce) {
    // The folder does not exist, so every save of the options file fails.
    OptionsFile = Folder.Folder() + "missing/options.ini";
    Open(Variant()); // starts all the same, with the numbers
    EXPECT_EQ(ButtonTexts("FPlayShowsGrid"), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
    QTimer::singleShot(0, [] {
        auto* edit = qobject_cast<ui::TFormShowsNameEdit*>(QApplication::activeModalWidget());
        ASSERT_NE(edit, nullptr);
        edit->SetShowsNames({"Intro"});
        edit->accept();
    });
    Find<QAction>("ShowsNamesMI")->trigger();
    EXPECT_EQ(Grid("FPlayShowsGrid")->getButtons(0)->text(), "Intro");
    // Opening and then editing both try to save, yet only one message reaches the user.
    EXPECT_EQ(Shown.size(), 1u);
}

TEST_P(CompactForm, FadersMoveTheirChannelsAndTheDialsAndSpeedTheShowMemory) {
    OpenBound(Variant());
    Find<QSlider>("TrackBar3")->setValue(40);
    // Virtual time is advanced between moves, so each move is sent on its own instead of waiting
    // for the end of an interval the way a quick second colour does in the RGB tests.
    Loop.Advance(20);
    Find<QSlider>("MasterTB")->setValue(200);
    EXPECT_THAT(Sent(), ElementsAre("ChangedDMX(2,40)", "ChangedDMX(-1,200)"));
    EXPECT_EQ(Text("ValueLabel3"), "40");
    EXPECT_EQ(Text("MasterLabel"), "200");
    Loop.Advance(20);

    Dial("StandDial")->SetDataValue(2500);
    // Setting the data value alone does not send anything; calling the change handler stands in
    // for the user turning the dial.
    Dial("StandDial")->OnChange(nullptr);
    Loop.Advance(20);
    Dial("FadeDial")->SetDataValue(1200);
    Dial("FadeDial")->OnChange(nullptr);
    Loop.Advance(20);
    // The dial values are sent ten times larger: 2500 goes out as 25000 and 1200 as 12000.
    EXPECT_THAT(Sent(),
                ElementsAre("EditSetParameter(epSceneStand,25000)", "EditSetParameter(epSceneFade,12000)"));
}

TEST_P(CompactForm, PlayNeedsAPressedShowAndLocksUntilStop) {
    OpenBound(Variant());
    // With no show pressed, PLAY sends nothing and does not stay checked.
    Click("ShowPlayButton");
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_FALSE(Find<QPushButton>("ShowPlayButton")->isChecked());
    EXPECT_TRUE(ProgramTabEnabled());

    Press("FPlayShowsGrid", 3);
    EXPECT_THAT(Sent(), IsEmpty());
    Click("ShowPlayButton");
    // The third show button is sent as show index 2.
    EXPECT_THAT(Sent(), ElementsAre("PlayShow(2,0)"));
    EXPECT_TRUE(Find<QPushButton>("ShowPlayButton")->isChecked());
    // While a show plays, the play button, the show grid and the PROGRAM tab are locked and only
    // the speed panel is enabled; Stop reverses each of these.
    EXPECT_FALSE(Enabled("ShowPlayButton"));
    EXPECT_FALSE(Enabled("FPlayShowsGrid"));
    EXPECT_FALSE(ProgramTabEnabled());
    EXPECT_TRUE(Enabled("SpeedPanel"));

    Click("ShowStopButton");
    EXPECT_THAT(Sent(), ElementsAre("PlayMakeAction(paStop)"));
    EXPECT_FALSE(Find<QPushButton>("ShowPlayButton")->isChecked());
    EXPECT_TRUE(Enabled("ShowPlayButton"));
    EXPECT_TRUE(Enabled("FPlayShowsGrid"));
    EXPECT_TRUE(ProgramTabEnabled());
    EXPECT_FALSE(Enabled("SpeedPanel"));
}

TEST_P(CompactForm, RebindingWhilePlayingShowsWhatTheNewOutputDoes) {
    OpenBound(Variant());
    Press("FPlayShowsGrid", 2);
    Click("ShowPlayButton");
    // The output goes while its show plays: nothing is left to stop, so nothing stays locked.
    Out.reset();
    // Both references are dropped, so the fake output really goes away.
    Storage.reset();
    EXPECT_TRUE(Enabled("ShowPlayButton"));
    EXPECT_TRUE(Enabled("FPlayShowsGrid"));
    EXPECT_TRUE(ProgramTabEnabled());
    EXPECT_FALSE(Enabled("SpeedPanel"));

    // One that plays already locks, with its show pressed.
    TFakeOutput other("Other", true);
    {
        TDelegateUpdate updating(other.Intf.get());
        foundation::Supports<IDMXStorageInterface>(other.Intf)->ShowPlay(5, false);
    }
    DMXOutput()->SetActiveDMXInterface(other.Intf.get());
    EXPECT_EQ(Grid("FPlayShowsGrid")->GetButtonPressed(), 5);
    EXPECT_FALSE(ProgramTabEnabled());
    // Discards what the new output received while it was being bound, so only the stop remains to
    // be checked.
    other.Delegate->Take();
    Click("ShowStopButton");
    EXPECT_THAT(other.Delegate->Take(), ElementsAre("PlayMakeAction(paStop)"));
    EXPECT_TRUE(ProgramTabEnabled());
    // The active interface is cleared before `other` goes out of scope at the end of the test.
    DMXOutput()->SetActiveDMXInterface(nullptr);
}

TEST_P(CompactForm, EditModeFollowsTheTabAndTheOutput) {
    OpenBound(Variant());
    Tabs()->setCurrentIndex(1);
    EXPECT_THAT(Sent(), ElementsAre("SetEditMode(1)"));
    EXPECT_TRUE(Form->EditMode());
    // Pressing button 4 of the record grid sends EditShow(3).
    Press("FRecordShowsGrid", 4);
    Click("AddSceneButton");
    Click("RecSceneButton");
    Click("DelSceneButton");
    EXPECT_THAT(Sent(), ElementsAre("EditShow(3)", "EditMakeAction(eaAddScene)", "EditMakeAction(eaRec)",
                                    "EditMakeAction(eaDelShow)"));
    Tabs()->setCurrentIndex(0);
    EXPECT_THAT(Sent(), ElementsAre("SetEditMode(0)"));
    EXPECT_FALSE(Form->EditMode());

    // Binding to an output that is in edit mode shows its PROGRAM tab; one without show memory, PLAY.
    TFakeOutput editing("Editing", true), plain("Plain");
    {
        TDelegateUpdate updating(editing.Intf.get());
        foundation::Supports<IDMXStorageInterface>(editing.Intf)->SetEditMode(true);
    }
    DMXOutput()->SetActiveDMXInterface(editing.Intf.get());
    EXPECT_EQ(Tabs()->currentIndex(), 1);
    DMXOutput()->SetActiveDMXInterface(plain.Intf.get());
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_FALSE(Form->EditMode());
    DMXOutput()->SetActiveDMXInterface(nullptr);
}

TEST_P(CompactForm, AcknowledgementsMoveTheFadersAndOnlyThoseOfChannelsOneToSix) {
    OpenBound(Variant());
    // With echo on, the fake answers every send with the value plus one, so the fader ends at 101
    // while 100 is what was sent.
    Out->Delegate->Echo = true;
    Out->Delegate->EchoOffset = 1;
    Find<QSlider>("TrackBar6")->setValue(100);
    EXPECT_EQ(Find<QSlider>("TrackBar6")->value(), 101);
    EXPECT_EQ(Text("ValueLabel6"), "101");
    Loop.Advance(20);
    Ack(DMXChMaster, 90);
    EXPECT_EQ(Find<QSlider>("MasterTB")->value(), 90);
    EXPECT_EQ(Text("MasterLabel"), "90");

    auto faders = [this] {
        std::vector<int> v;
        for (int n = 1; n <= 6; ++n)
            v.push_back(Find<QSlider>("TrackBar" + QString::number(n))->value());
        return v;
    };
    const auto before = faders();
    // Channels 6 and 7 lie beyond the six faders, so acknowledgements on them must leave every
    // fader unchanged.
    Ack(6, 200); // the seventh channel
    Ack(7, 200);
    EXPECT_EQ(faders(), before);
    Loop.Advance(20);
    EXPECT_THAT(Sent(), ElementsAre("ChangedDMX(5,100)")); // acknowledgements are never sent back
}

TEST_P(CompactForm, DeviceReportsShowTheSceneTheShowTheTimesAndTheSpeed) {
    OpenBound(Variant());
    Tabs()->setCurrentIndex(1);
    // Drains the SetEditMode(1) that switching tabs sent.
    Sent();
    Report([](IDMXStorageInterface& s) {
        s.SetSceneCurrent(4);
        s.EditShow(6);
        s.SetSceneEditingFade(1500);
        s.SetSceneEditingStand(12345);
        s.SetShowSpeed(3);
    });
    EXPECT_FALSE(Find<QWidget>("CurrentSceneLayout")->isHidden());
    // The current scene arrives zero-based and is shown plus one, so 4 is displayed as "5".
    EXPECT_EQ(Text("CurrentSceneLabel"), "5");
    EXPECT_EQ(Grid("FRecordShowsGrid")->GetButtonPressed(), 6);
    EXPECT_FLOAT_EQ(Dial("FadeDial")->GetDataValue(), 1500);
    // The labels show the reported value divided by 1000, so a fade of 1500 reads "1.5". A stand
    // of 12345 reads "12.35" even though the dial itself stops at 10000.
    EXPECT_EQ(Text("FadeLabel"), "1.5");
    EXPECT_FLOAT_EQ(Dial("StandDial")->GetDataValue(), 10000); // the dial's end
    EXPECT_EQ(Text("StandLabel"), "12.35");
    // A reported speed of 3 is shown as its reciprocal, 0.3333.
    EXPECT_EQ(Text("ShowSpeedLabel"), "0.3333");
    Loop.Advance(20);
    EXPECT_THAT(Sent(), IsEmpty()); // what the device reports is not sent back

    Report([](IDMXStorageInterface& s) {
        // A scene of -1 hides the current-scene row, and a speed of 0 shows "0" instead of a
        // reciprocal.
        s.SetSceneCurrent(-1);
        s.SetShowSpeed(0);
    });
    EXPECT_TRUE(Find<QWidget>("CurrentSceneLayout")->isHidden());
    EXPECT_EQ(Text("ShowSpeedLabel"), "0");
}

TEST_P(CompactForm, ClosingLetsGoOfTheOutput) {
    OpenBound(Variant());
    Form.reset();
    // Closing the window clears the active interface and removes the handlers the window had set
    // on both interfaces of the output.
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    EXPECT_FALSE(Out->Intf->GetOnDMXChanged());
    EXPECT_FALSE(Storage->GetOnEditParamsChange());
}

// The suffixes "Six" and "RGB" name each instantiation in the test output.
INSTANTIATE_TEST_SUITE_P(Programs, CompactForm, ::testing::Values(TVariant::Six, TVariant::RGB),
                         [](const auto& info) { return info.param == TVariant::RGB ? "RGB" : "Six"; });

// The RGB program's colour picker and the play button that follows the running colour.
class RGBForm : public CompactForm {};

TEST_F(RGBForm, APickedColourMovesBothLampsAsOneMove) {
    OpenBound(TVariant::RGB);
    Find<QColorDialog>("ColorPanel")->setCurrentColor(QColor(255, 128, 0));
    // One colour writes red, green and blue to channels 0 to 2 and the same three values to
    // channels 3 to 5.
    EXPECT_THAT(Sent(), ElementsAre("ChangedDMX(0,255)", "ChangedDMX(1,128)", "ChangedDMX(2,0)",
                                    "ChangedDMX(3,255)", "ChangedDMX(4,128)", "ChangedDMX(5,0)"));
    // A second colour within 10 ms waits for the interval's end and goes out whole.
    Find<QColorDialog>("ColorPanel")->setCurrentColor(QColor(1, 2, 3));
    EXPECT_THAT(Sent(), IsEmpty());
    Loop.Advance(10);
    EXPECT_THAT(Sent(), ElementsAre("ChangedDMX(0,1)", "ChangedDMX(1,2)", "ChangedDMX(2,3)",
                                    "ChangedDMX(3,1)", "ChangedDMX(4,2)", "ChangedDMX(5,3)"));
}

TEST_F(RGBForm, AcknowledgementsSetTheColourAndPaintThePlayingShowsButton) {
    OpenBound(TVariant::RGB);
    auto* color = Find<QColorDialog>("ColorPanel");
    Ack(0, 10);
    Ack(1, 20);
    Ack(2, 30);
    // Only channels 0 to 2 feed the picker.
    Ack(3, 99); // the second lamp leaves the colour as it is
    EXPECT_EQ(color->currentColor(), QColor(10, 20, 30));
    // 0x50 grey is the background of a button whose show is not playing.
    EXPECT_EQ(Background(1).value<QColor>(), QColor(0x50, 0x50, 0x50)); // nothing plays: as it was
    Loop.Advance(20);
    EXPECT_THAT(Sent(), IsEmpty());

    Press("FPlayShowsGrid", 4);
    Click("ShowPlayButton");
    // The device confirms that the show pressed here is playing; only then do acknowledged colours
    // paint that button.
    Report([](IDMXStorageInterface& s) { s.ShowPlay(3, false); });
    Ack(1, 200);
    EXPECT_EQ(Background(4).value<QColor>(), QColor(10, 200, 30));
    Click("ShowStopButton");
    // Stop returns the painted button to the grey background.
    EXPECT_EQ(Background(4).value<QColor>(), QColor(0x50, 0x50, 0x50));
}

TEST_F(RGBForm, AShowStartedElsewherePaintsNoButton) {
    OpenBound(TVariant::RGB);
    // This show was reported as playing without being pressed and played from this window, so no
    // button is painted and nothing is shown to the user.
    Report([](IDMXStorageInterface& s) { s.ShowPlay(2, false); });
    Ack(0, 255);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(Background(n).value<QColor>(), QColor(0x50, 0x50, 0x50)) << n;
    EXPECT_THAT(Shown, IsEmpty());
}

TEST_F(RGBForm, OnlyTheActiveOutputIsHeard) {
    OpenBound(TVariant::RGB);
    TFakeOutput other("Other", true);
    // The first pass moves to another output and the second pass moves to none; in both cases the
    // old output loses its handlers, and its acknowledgements and reports no longer reach the
    // window.
    for (IDMXInterface* next :
         {static_cast<IDMXInterface*>(other.Intf.get()), static_cast<IDMXInterface*>(nullptr)}) {
        DMXOutput()->SetActiveDMXInterface(next);
        EXPECT_FALSE(Out->Intf->GetOnDMXChanged());
        EXPECT_FALSE(Storage->GetOnEditParamsChange());
        Ack(0, 66);
        Report([](IDMXStorageInterface& s) { s.SetSceneCurrent(3); });
        EXPECT_NE(Find<QSlider>("TrackBar1")->value(), 66);
        EXPECT_NE(Find<QColorDialog>("ColorPanel")->currentColor().red(), 66);
        EXPECT_TRUE(Find<QWidget>("CurrentSceneLayout")->isHidden());
    }
}
