// The scheduler window, its pickers and the two event editors, on the offscreen platform and
// virtual time. Modal dialogs are answered by the test in place of the user.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "dmx/DMXOutput.h"
#include "platform/ShowMessage.h"
#include "platform/qt/QtLoop.h"
#include "scheduler/DayPickerForm.h"
#include "scheduler/Events.LaunchShow.h"
#include "scheduler/EventsLauncherMainForm.h"
#include "scheduler/FileExecuteService.h"
#include "scheduler/LaunchShowForm.h"
#include "scheduler/MediaForm.h"
#include "scheduler/MediaPlayerPath.h"
#include "scheduler/ModalDialog.h"
#include "scheduler/TimePickerForm.h"
#include "tests/scheduler/FakeFileExecute.h"
#include "tests/scheduler/SchedulerFixture.h"
#include "tests/support/FakeDMXDelegate.h"
#include "uiseams/Dialogs.h"

using namespace schedtest;
using platform::EncodeTime;

namespace {

namespace fs = std::filesystem;

// The real scheduler window on the base fixture. Message boxes, modal dialogs and file dialogs are
// replaced by recorders and scripted answers, and each test gets a temp folder named after the
// process id.
class SchedulerWindow : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        dmx::InstallDMXInterfaces();
        dmx::InstallDMXOutput();
        // Messages are recorded rather than shown, so tests can check texts such as "Invalid
        // value".
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        // Every modal dialog passes through Answer, which can inspect and change it; when no
        // Answer is set, the dialog counts as accepted without being shown.
        ExecModal = [this](QDialog* d) { return Answer ? Answer(d) : int(QDialog::Accepted); };
        // Both file dialogs record their options and return FileAnswer; an empty FileAnswer plays
        // the part of a cancelled dialog.
        ui::OpenFileDialog = [this](const ui::TFileDialogOptions& o) {
            Dialogs.push_back(o);
            return FileAnswer;
        };
        ui::SaveFileDialog = ui::OpenFileDialog;
        Dir = fs::temp_directory_path() / ("sched-window-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
        Form = std::make_unique<TFormEventsLauncher>();
        Form->show();
    }
    // The window is destroyed first, while the test's seams are still in place; then modal
    // execution, the file dialogs and the editor hooks are put back to their plain forms.
    void TearDown() override {
        Form.reset();
        ExecModal = [](QDialog* d) { return d->exec(); };
        platform::ShowMessage = nullptr;
        ui::OpenFileDialog = ui::SaveFileDialog = [](const ui::TFileDialogOptions&) { return std::string(); };
        EditLaunchShowEvent = nullptr;
        EditMediaEvent = nullptr;
        dmx::FinalizeDMXOutput();
        fs::remove_all(Dir);
        SchedulerTest::TearDown();
    }

    TGrid* Grid() { return Form->Grid(); }
    TEventsLauncher& L() { return Grid()->EventsLauncher(); }
    QAction* Item(const char* name) { return Form->findChild<QAction*>(name); }
    QString Cell(int row, int column) {
        auto* i = Grid()->item(row, column);
        return i ? i->text() : QString();
    }
    // The kind of each row is chosen in a combo box that sits as the cell widget of column 2.
    QComboBox* Combo(int row) { return qobject_cast<QComboBox*>(Grid()->cellWidget(row, 2)); }
    // As the combo box reports a choice from its list.
    void Choose(int row, const QString& kind) {
        const int i = Combo(row)->findText(kind);
        Combo(row)->setCurrentIndex(i);
        emit Combo(row)->activated(i);
    }
    // Column 0 holds the row's minus widget; a left click on it deletes the row.
    void Minus(int row) { QTest::mouseClick(Grid()->cellWidget(row, 0), Qt::LeftButton); }
    // The current cell is set before the signal is emitted, because handlers may act on the
    // current row.
    void DoubleClick(int row, int column) {
        Grid()->setCurrentCell(row, column);
        emit Grid()->cellDoubleClicked(row, column);
    }
    // Adds a row and gives it a kind and a description.
    TEvent* AddRow(const QString& kind, const std::string& description) {
        Item("NewEventMI")->trigger();
        const int row = Grid()->rowCount() - 1;
        Choose(row, kind);
        TEvent* e = L().getEvents(row);
        e->SetDescription(description);
        Grid()->RefreshCells();
        return e;
    }
    std::string File(const char* name) { return (Dir / name).string(); }

    std::unique_ptr<TFormEventsLauncher> Form;
    std::function<int(QDialog*)> Answer;
    std::vector<std::string> Messages;
    std::vector<ui::TFileDialogOptions> Dialogs;
    std::string FileAnswer;
    fs::path Dir;
};

// Widths of -1 mark columns that are not checked, so column 2 is skipped.
TEST_F(SchedulerWindow, LayoutMenuAndColumns) {
    EXPECT_EQ(Form->windowTitle(), "Scheduler");
    EXPECT_EQ(Grid()->width(), 1002);
    EXPECT_EQ(Grid()->height(), 537);
    EXPECT_EQ(Grid()->rowCount(), 0);
    EXPECT_TRUE(Grid()->alternatingRowColors());
    EXPECT_EQ(Grid()->verticalHeader()->defaultSectionSize(), 21);
    const char* headers[] = {"", "N", "Events", "Repeat", "Time On", "Time Off", "Description", "Details"};
    const int widths[] = {30, 73, -1, 100, 116, 100, 100, 352};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(Grid()->horizontalHeaderItem(c)->text(), headers[c]) << c;
        if (widths[c] > 0) {
            EXPECT_EQ(Grid()->columnWidth(c), widths[c]) << c;
        }
    }
    for (auto [name, caption] : {std::pair{"NewEventMI", "New Event"},
                                 {"OpenMI", "Open"},
                                 {"SaveMI", "Save"},
                                 {"ExecuteEventsMI", "Execute Events!"}})
        EXPECT_EQ(Item(name)->text(), caption);
    auto* minus = Form->findChild<QLabel*>("MinusImage");
    ASSERT_NE(minus, nullptr);
    // The minus image is a template label that stays hidden; each row shows its own copy.
    EXPECT_FALSE(minus->isVisible());
}

TEST_F(SchedulerWindow, NewEventKeepsOneEmptyRowAndKindsReplaceTheEvent) {
    // A second trigger while the empty new row still exists adds no further row.
    Item("NewEventMI")->trigger();
    Item("NewEventMI")->trigger();
    ASSERT_EQ(Grid()->rowCount(), 1);
    EXPECT_EQ(Combo(0)->count(), 2);
    EXPECT_EQ(Combo(0)->itemText(0), "Launch Show");
    EXPECT_EQ(Combo(0)->itemText(1), "Launch Media");
    // Index -1 means no kind is chosen yet, so the row has no event and column 1 shows no number.
    EXPECT_EQ(Combo(0)->currentIndex(), -1);
    EXPECT_EQ(Cell(0, 1), "");

    // Choosing a kind creates the event, and the row gets its number "1".
    Choose(0, "Launch Media");
    ASSERT_EQ(L().EventsCount(), 1);
    EXPECT_NE(dynamic_cast<TEventMedia*>(L().getEvents(0)), nullptr);
    EXPECT_EQ(Cell(0, 1), "1");
    EXPECT_EQ(Cell(0, 7), "No file selected.");
    L().getEvents(0)->Schedule().SetRepeatDays({rdMonday});
    L().getEvents(0)->SetDescription("clip");

    // Changing the kind replaces the event: the Monday-only days and the description "clip" are
    // lost, and the fresh event repeats on every day.
    Choose(0, "Launch Show");
    ASSERT_EQ(L().EventsCount(), 1);
    auto* show = dynamic_cast<TEventLaunchShow*>(L().getEvents(0));
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->Schedule().GetRepeatDays(), TRepeatDays::All());
    EXPECT_EQ(show->GetDescription(), "");
    EXPECT_EQ(Cell(0, 3), "Everyday");
    EXPECT_EQ(Cell(0, 7), "No device selected.");
    EXPECT_EQ(Grid()->rowCount(), 1);
    // The same kind again is a fresh event too.
    show->SetDescription("kept?");
    // Even the same kind again builds a new event, so the description set just above is gone.
    Choose(0, "Launch Show");
    ASSERT_EQ(L().EventsCount(), 1);
    EXPECT_EQ(L().getEvents(0)->GetDescription(), "");
    show = static_cast<TEventLaunchShow*>(L().getEvents(0));
    // Filling the cells is not a choice.
    Combo(0)->setCurrentIndex(1);
    EXPECT_EQ(L().getEvents(0), show);

    // A kind in a fresh row after a full list lands in that row.
    Item("NewEventMI")->trigger();
    // Choosing in the new row appends a second event and leaves the first one in place. Column 2
    // has no text of its own; the kind shows only in the combo.
    Choose(1, "Launch Media");
    EXPECT_EQ(L().EventsCount(), 2);
    EXPECT_EQ(L().getEvents(0), show);
    EXPECT_EQ(Cell(1, 2), "");
    EXPECT_EQ(Combo(1)->currentText(), "Launch Media");
}

TEST_F(SchedulerWindow, DescriptionIsEditedInPlace) {
    TEvent* e = AddRow("Launch Show", "a");
    // Editing column 6 writes straight into the event, while time cells such as column 4 cannot be
    // edited in place.
    Grid()->item(0, 6)->setText("Opening");
    EXPECT_EQ(e->GetDescription(), "Opening");
    EXPECT_TRUE(Grid()->item(0, 6)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(Grid()->item(0, 4)->flags() & Qt::ItemIsEditable);
}

TEST_F(SchedulerWindow, MinusDeletesItsRow) {
    AddRow("Launch Show", "first");
    AddRow("Launch Media", "second");
    AddRow("Launch Show", "third");
    // Deleting the middle row renumbers the rest, so "third" moves up to number 2.
    Minus(1);
    ASSERT_EQ(Grid()->rowCount(), 2);
    ASSERT_EQ(L().EventsCount(), 2);
    EXPECT_EQ(Cell(0, 1), "1");
    EXPECT_EQ(Cell(1, 1), "2");
    EXPECT_EQ(Cell(0, 6), "first");
    EXPECT_EQ(Cell(1, 6), "third");
    // On the empty new row it only removes the row.
    Item("NewEventMI")->trigger();
    // The empty new row has no event, so its minus button removes only the row, and the event
    // count stays at 2.
    Minus(2);
    EXPECT_EQ(Grid()->rowCount(), 2);
    EXPECT_EQ(L().EventsCount(), 2);
}

TEST_F(SchedulerWindow, DayPickerShowsTheDaysAndStoresWhatItShowsOnClose) {
    AddRow("Launch Show", "a");
    std::vector<bool> shown;
    // Answer reads the seven day buttons, Button1 "S" to Button7 "Sat", and records whether each
    // is checked. It then unchecks Sunday and Saturday. Any dialog that is not a day picker gets
    // -1, so it is not accepted.
    Answer = [&](QDialog* d) {
        auto* picker = dynamic_cast<TFormDayPicker*>(d);
        EXPECT_EQ(d->windowTitle(), "Days Scheduler");
        const char* captions[] = {"S", "M", "T", "W", "Th", "F", "Sat"};
        for (int i = 1; i <= 7; ++i) {
            auto* b = d->findChild<QPushButton*>("Button" + QString::number(i));
            EXPECT_EQ(b->text(), captions[i - 1]);
            shown.push_back(b->isChecked());
        }
        QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        QTest::mouseClick(d->findChild<QPushButton*>("Button7"), Qt::LeftButton);
        return picker ? int(QDialog::Accepted) : -1;
    };
    DoubleClick(0, 3);
    // A fresh Launch Show repeats on every day, so all seven buttons start checked.
    EXPECT_EQ(shown, std::vector<bool>(7, true));
    EXPECT_EQ(Cell(0, 3), "From Moday to Friday");
}

TEST_F(SchedulerWindow, TimePickersSetTheTimesAndTimeOnMayMoveTimeOff) {
    TEvent* e = AddRow("Launch Show", "a");
    e->Schedule().SetTimeOn(EncodeTime(7, 5));
    e->Schedule().SetTimeOff(EncodeTime(20, 0));
    std::pair<QString, QString> shown;
    // The picker shows the stored 07:05 as "7" and "5", without padding; the answer sets 22:30.
    Answer = [&](QDialog* d) {
        auto* hour = d->findChild<QLineEdit*>("HourEdit");
        auto* min = d->findChild<QLineEdit*>("MinEdit");
        shown = {hour->text(), min->text()};
        hour->setText("22");
        min->setText("30");
        return int(QDialog::Accepted);
    };
    DoubleClick(0, 4);
    EXPECT_EQ(shown, (std::pair<QString, QString>("7", "5")));
    EXPECT_EQ(Cell(0, 4), "22 : 30");
    // Time Off was 20:00; once Time On moved past it to 22:30, Time Off was pushed to 23:30, one
    // hour later.
    EXPECT_EQ(Cell(0, 5), "23 : 30");
    Answer = [&](QDialog* d) {
        // An empty hour reads as 0, so the result is 00:45.
        d->findChild<QLineEdit*>("HourEdit")->setText("");
        d->findChild<QLineEdit*>("MinEdit")->setText("45");
        return int(QDialog::Accepted);
    };
    DoubleClick(0, 5);
    EXPECT_EQ(Cell(0, 5), "00 : 45");
    EXPECT_EQ(TEventSchedule::GetTime(e->Schedule().GetTimeOff()), "00 : 45");
}

TEST_F(SchedulerWindow, TimePickerClampsAndTakesDigitsOnly) {
    TFormTimePicker p;
    p.show();
    p.activateWindow();
    // Key and focus events reach the edits only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
    EXPECT_EQ(p.windowTitle(), "Hour Picker");
    auto* hour = p.findChild<QLineEdit*>("HourEdit");
    auto* min = p.findChild<QLineEdit*>("MinEdit");
    EXPECT_EQ(hour->text(), "0");
    EXPECT_EQ(min->text(), "0");
    EXPECT_TRUE(p.findChild<QPushButton*>("HourPlus")->autoRepeat());

    p.SetHour(23);
    // The hour stops at 23 and the minutes at 0: Plus at 23 and Minus at 0 change nothing.
    QTest::mouseClick(p.findChild<QPushButton*>("HourPlus"), Qt::LeftButton);
    EXPECT_EQ(hour->text(), "23");
    QTest::mouseClick(p.findChild<QPushButton*>("HourMinus"), Qt::LeftButton);
    EXPECT_EQ(p.GetHour(), 22);
    p.SetMinutes(0);
    QTest::mouseClick(p.findChild<QPushButton*>("MinMinus"), Qt::LeftButton);
    EXPECT_EQ(min->text(), "0");

    min->clear();
    // Typing "75" shows 59, the highest minute, and in "1x" the letter is refused.
    QTest::keyClicks(min, "75");
    EXPECT_EQ(min->text(), "59");
    hour->clear();
    QTest::keyClicks(hour, "1x");
    EXPECT_EQ(hour->text(), "1");
    // Pasted or overlong text reads as its clamped number, or 0 for none.
    struct {
        const char* Text;
        int Hour;
    } const reads[] = {{"99999999999999999999", 23}, {"abc", 0}, {"", 0}, {"7", 7}, {"-3", 0}};
    for (auto r : reads) {
        hour->setText(r.Text);
        EXPECT_EQ(p.GetHour(), r.Hour) << r.Text;
    }
    hour->setText("12");
    hour->selectAll();
    // The edit's textEdited handler keeps only digits, so the signal is emitted by hand after the
    // insert; "4a2" becomes "42".
    hour->insert("4a2"); // a paste keeps only its digits
    emit hour->textEdited(hour->text());
    EXPECT_EQ(hour->text(), "42");
    hour->setText("ab");
    // While the edit holds no number, Plus leaves it as it is.
    QTest::mouseClick(p.findChild<QPushButton*>("HourPlus"), Qt::LeftButton);
    EXPECT_EQ(hour->text(), "ab"); // not a number: nothing

    hour->setFocus();
    hour->clear();
    // Moving focus away from an empty edit fills in "0".
    min->setFocus(); // leaving an empty edit
    EXPECT_EQ(hour->text(), "0");
    // Return in the minutes edit accepts the dialog.
    QTest::keyClick(min, Qt::Key_Return);
    EXPECT_EQ(p.result(), QDialog::Accepted);
}

TEST_F(SchedulerWindow, ExecuteEventsSwitchesModesAndNeedsAnEvent) {
    std::vector<bool> changes;
    Form->OnExecutingChange = [&](bool on) { changes.push_back(on); };
    // With no events, Execute does not switch the mode on, yet OnExecutingChange still reports
    // false; this is the first entry of changes.
    Item("ExecuteEventsMI")->trigger();
    EXPECT_FALSE(Form->Executing());
    EXPECT_EQ(Item("ExecuteEventsMI")->text(), "Execute Events!");
    EXPECT_TRUE(Grid()->isEnabled());

    AddRow("Launch Show", "a");
    Item("ExecuteEventsMI")->trigger();
    EXPECT_TRUE(Form->Executing());
    EXPECT_EQ(Item("ExecuteEventsMI")->text(), "Stop Execution");
    // While the window executes, the grid and the New, Open and Save items are disabled.
    EXPECT_FALSE(Grid()->isEnabled());
    for (const char* name : {"NewEventMI", "OpenMI", "SaveMI"})
        EXPECT_FALSE(Item(name)->isEnabled()) << name;

    Item("ExecuteEventsMI")->trigger();
    EXPECT_FALSE(Form->Executing());
    EXPECT_EQ(Item("ExecuteEventsMI")->text(), "Execute Events!");
    EXPECT_TRUE(Grid()->isEnabled());
    for (const char* name : {"NewEventMI", "OpenMI", "SaveMI"})
        EXPECT_TRUE(Item(name)->isEnabled()) << name;
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false}));
}

TEST_F(SchedulerWindow, StartsAndStopsRefreshTheCells) {
    // A fake output named "Desk" lets the details cell name the device behind the event's hardware
    // id.
    testsupport::TFakeOutput desk("Desk", true);
    auto* show = static_cast<TEventLaunchShow*>(AddRow("Launch Show", "a"));
    show->SetHardwareID("hw:Desk");
    show->Schedule().SetTimeOn(EncodeTime(8, 0));
    show->Schedule().SetTimeOff(EncodeTime(9, 0));
    Grid()->RefreshCells();
    EXPECT_EQ(Cell(0, 7), "Launch DMX show 1 with device Desk (hw:Desk)");
    // One second of virtual time from 07:59:59 reaches 08:00, the start time, so the row's minus
    // widget is marked as executing.
    Loop.SetLocalNow(Monday(7, 59, 59));
    Form->SetExecuting(true);
    EXPECT_FALSE(Grid()->cellWidget(0, 0)->property("executing").toBool());
    Loop.Advance(1000);
    EXPECT_TRUE(Grid()->cellWidget(0, 0)->property("executing").toBool());
    // From 08:59:59.5, one more second passes 09:00, and the event stops.
    Loop.SetLocalNow(Monday(8, 59, 59, 500));
    Loop.Advance(1000);
    EXPECT_FALSE(Grid()->cellWidget(0, 0)->property("executing").toBool());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SchedulerWindow, SaveThenOpenGivesTheSameRows) {
    auto* show = static_cast<TEventLaunchShow*>(AddRow("Launch Show", "Opening"));
    show->SetShow(2);
    show->SetHardwareID("00:11:22:33:44:55");
    show->Schedule().SetRepeatDays({rdMonday, rdWednesday});
    show->Schedule().SetTimeOn(EncodeTime(20, 15));
    // The quotes, ampersand and angle brackets in the description check the escaping on save and
    // open.
    auto* media = static_cast<TEventMedia*>(AddRow("Launch Media", "Clip \"one\" & <two>"));
    media->SetFileName("/clips/a.mp4");
    media->SetAudioStream(0);
    Grid()->RefreshCells();
    // Columns 1 to 7 of each row, with the kind read from the combo because its cell has no text.
    auto rows = [&] {
        std::vector<QString> r;
        for (int row = 0; row < Grid()->rowCount(); ++row)
            for (int c = 1; c < 8; ++c)
                r.push_back(c == 2 ? Combo(row)->currentText() : Cell(row, c));
        return r;
    };
    const auto before = rows();
    FileAnswer = File("list.sch");
    Item("SaveMI")->trigger();
    ASSERT_FALSE(Dialogs.empty());
    EXPECT_EQ(Dialogs.back().Filter, "Scheduler Files (*.sch)|*.sch|All Files (*.*)|*.*");
    EXPECT_EQ(Dialogs.back().DefaultExt, "sch");

    // A fresh window starts empty; Open uses the same FileAnswer, so it reads back list.sch.
    Form = std::make_unique<TFormEventsLauncher>();
    ASSERT_EQ(Grid()->rowCount(), 0);
    Item("OpenMI")->trigger();
    EXPECT_EQ(Dialogs.back().Filter, "Scheduler Files (*.sch)|*.sch|All Files (*.*)|*.*");
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SchedulerWindow, AFailedOpenIsReportedAndTheRowsFollowTheEvents) {
    AddRow("Launch Show", "kept");
    Item("NewEventMI")->trigger();
    ASSERT_EQ(Grid()->rowCount(), 2);
    // The file is cut off inside a tag, so it cannot be parsed.
    std::ofstream(File("bad.sch")) << "<Scheduler><Childs";
    FileAnswer = File("bad.sch");
    Item("OpenMI")->trigger();
    ASSERT_EQ(Errors.size(), 1u);
    // After the failed open only the event "kept" remains, and the empty new row is gone, because
    // the rows are rebuilt from the events.
    EXPECT_EQ(L().EventsCount(), 1);
    EXPECT_EQ(Grid()->rowCount(), 1);
    EXPECT_EQ(Cell(0, 6), "kept");
    FileAnswer = File("missing.sch");
    Item("OpenMI")->trigger();
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Grid()->rowCount(), 1);
    // A cancelled dialog makes no open attempt, so no error is recorded.
    FileAnswer = ""; // cancelled
    Item("OpenMI")->trigger();
    EXPECT_EQ(Errors.size(), 2u);
}

TEST_F(SchedulerWindow, TheWindowIsOnePerProcess) {
    // With false, the accessor only reports the window and creates none; without it, the window is
    // created once and the same one is returned every time.
    EXPECT_EQ(FormEventsLauncher(false), nullptr);
    TFormEventsLauncher* w = FormEventsLauncher();
    EXPECT_EQ(FormEventsLauncher(), w);
    EXPECT_EQ(w->parent(), nullptr);
    DestroyFormEventsLauncher();
    EXPECT_EQ(FormEventsLauncher(false), nullptr);
}

// --- The editors ----------------------------------------------------------------------------------

TEST_F(SchedulerWindow, LaunchShowEditorListsStorageOutputsAndKeepsABadNumber) {
    // Only the output made with true is listed in the editor; "Plain" is not.
    testsupport::TFakeOutput desk("Desk", true), plain("Plain", false);
    auto* show = static_cast<TEventLaunchShow*>(AddRow("Launch Show", "a"));
    show->SetHardwareID("hw:Desk");
    show->SetShow(4);
    std::function<void(QDialog*)> act;
    Answer = [&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Edit Event Parameters");
        act(d);
        return int(QDialog::Accepted);
    };
    act = [](QDialog* d) {
        auto* list = d->findChild<QListWidget*>("DevicesList");
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), "Desk: hw:Desk");
        EXPECT_TRUE(list->item(0)->isSelected());
        EXPECT_TRUE(d->findChild<QRadioButton*>("DetectedRB")->isChecked());
        EXPECT_FALSE(d->findChild<QLineEdit*>("OtherEdit")->isEnabled());
        // The stored show 4 appears as "5": the edit counts from one and the event from zero, so
        // entering "3" stores 2.
        EXPECT_EQ(d->findChild<QLineEdit*>("ShowEdit")->text(), "5");
        d->findChild<QLineEdit*>("ShowEdit")->setText("3");
    };
    DoubleClick(0, 7);
    EXPECT_EQ(show->GetShow(), 2);
    EXPECT_EQ(show->GetHardwareID(), "hw:Desk");
    EXPECT_EQ(Cell(0, 7), "Launch DMX show 3 with device Desk (hw:Desk)");

    act = [](QDialog* d) {
        // "three" is not a number: a message is shown and the show stays 2, while the hardware id
        // from the free text is still stored.
        d->findChild<QLineEdit*>("ShowEdit")->setText("three");
        d->findChild<QRadioButton*>("OtherRB")->setChecked(true);
        EXPECT_TRUE(d->findChild<QLineEdit*>("OtherEdit")->isEnabled());
        d->findChild<QLineEdit*>("OtherEdit")->setText("AA:BB");
    };
    DoubleClick(0, 7);
    EXPECT_EQ(show->GetShow(), 2);
    EXPECT_EQ(show->GetHardwareID(), "AA:BB");
    EXPECT_EQ(Messages, std::vector<std::string>{"Invalid value"});
    EXPECT_TRUE(Errors.empty());

    // An identity no output has goes into the free text.
    act = [](QDialog* d) {
        EXPECT_TRUE(d->findChild<QRadioButton*>("OtherRB")->isChecked());
        EXPECT_EQ(d->findChild<QLineEdit*>("OtherEdit")->text(), "AA:BB");
    };
    DoubleClick(0, 7);
}

class MediaEditor : public SchedulerWindow {
protected:
    // Every fake process ends at once with this output, so each probe reports two video and two
    // audio streams and a size line.
    void SetUp() override {
        SchedulerWindow::SetUp();
        Clip = File("clip.mp4");
        std::ofstream(Clip) << "x";
        Exec.Template.EndAtOnce = true;
        Exec.Template.Output = "-streams 2 2\n-size 10 20 640 480 0\n";
        Media = static_cast<TEventMedia*>(AddRow("Launch Media", "m"));
    }
    // Opens the editor on the event, lets Act work in it and answers with Result.
    void Edit(std::function<void(TFormMedia*)> Act, int Result = QDialog::Accepted) {
        // The dialog is closed with Result, so its own result matches the value returned to the
        // window.
        Answer = [=](QDialog* d) {
            auto* f = dynamic_cast<TFormMedia*>(d);
            EXPECT_NE(f, nullptr);
            if (f) Act(f);
            d->done(Result);
            return Result;
        };
        DoubleClick(0, 7);
    }
    template <class T> static T* Find(QDialog* d, const char* name) { return d->findChild<T*>(name); }
    static QStringList Items(QComboBox* c) {
        QStringList r;
        for (int i = 0; i < c->count(); ++i)
            r << c->itemText(i);
        return r;
    }
    // Declared in this class, it is built before SetUp and becomes the process service for every
    // probe and preview.
    TFakeExecutor Exec;
    std::string Clip;
    TEventMedia* Media = nullptr;
};

TEST_F(MediaEditor, TheProbeFillsTheStreamsAndTheWindow) {
    FileAnswer = Clip;
    Edit([&](TFormMedia* f) {
        EXPECT_FALSE(Find<QGroupBox>(f, "MediaGB")->isEnabled()); // no file yet
        // Browse takes FileAnswer, enables the media group and probes the file through the fake
        // service.
        QTest::mouseClick(Find<QPushButton>(f, "BrowseButton"), Qt::LeftButton);
        EXPECT_EQ(Dialogs.back().Filter, "Media Files (*.*)|*.*");
        EXPECT_EQ(Items(Find<QComboBox>(f, "VideoCombo")), (QStringList{"None", "1", "2"}));
        EXPECT_EQ(Items(Find<QComboBox>(f, "AudioCombo")), (QStringList{"None", "1", "2"}));
        // The combos list "None" and then one entry per stream, counted from 1; video starts on
        // the first stream.
        EXPECT_EQ(Find<QComboBox>(f, "VideoCombo")->currentText(), "1");
        EXPECT_EQ(Find<QLineEdit>(f, "WidthEdit")->text(), "640");
        EXPECT_TRUE(Find<QGroupBox>(f, "VideoGB")->isEnabled());
        EXPECT_TRUE(Find<QPushButton>(f, "PreviewButton")->isEnabled());
        Find<QComboBox>(f, "AudioCombo")->setCurrentIndex(2);
        Find<QCheckBox>(f, "LoopCB")->setChecked(false);
    });
    ASSERT_EQ(Exec.Started.size(), 1u);
    EXPECT_EQ(Exec.Last()->Cmd, ProbeCommandLine(Clip));
    EXPECT_EQ(Media->GetFileName(), Clip);
    EXPECT_EQ(Media->GetVideoStream(), 0);
    // Audio index 2 is stream "2", stored as 1, because the event counts streams from zero.
    EXPECT_EQ(Media->GetAudioStream(), 1);
    // The window comes from the probe's size line: 10, 20, 640, 480 and 0.
    EXPECT_EQ(Media->GetVideoWindow(), (TVideoWindow{10, 20, 640, 480, false, false}));
    EXPECT_FALSE(Media->GetLoop());
    EXPECT_EQ(Cell(0, 7), "Play file \"clip.mp4\" with video 1 and audio 2.");

    // Opening again probes again and shows the stored choices.
    Edit([&](TFormMedia* f) {
        EXPECT_EQ(Find<QComboBox>(f, "AudioCombo")->currentText(), "2");
        EXPECT_EQ(Find<QLineEdit>(f, "FileEdit")->text(), QString::fromStdString(Clip));
    });
    EXPECT_EQ(Media->GetAudioStream(), 1);
}

TEST_F(MediaEditor, AnUnprobedFileKeepsTheStoredStreamsAndCancelKeepsEverything) {
    // The file's folder does not exist, so no probe starts and the combos hold only "None".
    Media->SetFileName((Dir / "unplugged" / "a.mp4").string());
    Media->SetVideoStream(1);
    Media->SetAudioStream(0);
    Edit([&](TFormMedia* f) {
        EXPECT_EQ(Items(Find<QComboBox>(f, "VideoCombo")), QStringList{"None"});
        EXPECT_FALSE(Find<QPushButton>(f, "PreviewButton")->isEnabled());
    });
    EXPECT_TRUE(Exec.Started.empty());
    EXPECT_EQ(Media->GetVideoStream(), 1);
    EXPECT_EQ(Media->GetAudioStream(), 0);

    // A probe that fails leaves the same.
    Media->SetFileName(Clip);
    // The probe exits with code 1, which counts as failed, so the stored streams stay as they
    // were.
    Exec.Template.Code = 1;
    Edit([](TFormMedia*) {});
    EXPECT_EQ(Media->GetVideoStream(), 1);

    Exec.Template.Code = 0;
    // On a rejected dialog none of these changes reach the event.
    Edit(
        [&](TFormMedia* f) {
            Find<QComboBox>(f, "VideoCombo")->setCurrentIndex(0);
            Find<QCheckBox>(f, "FolderCB")->setChecked(true);
        },
        QDialog::Rejected);
    EXPECT_EQ(Media->GetVideoStream(), 1);
    EXPECT_FALSE(Media->GetFolder());
}

TEST_F(MediaEditor, WindowEditsTakeEffectOnEnterAndRefuseText) {
    Media->SetFileName(Clip);
    Edit([&](TFormMedia* f) {
        auto* left = Find<QLineEdit>(f, "LeftEdit");
        left->setText("33");
        // Enter applies the edit at once; "x1" is refused with a message and the edit goes back to
        // the stored 20.
        QTest::keyClick(left, Qt::Key_Return);
        auto* top = Find<QLineEdit>(f, "TopEdit");
        top->setText("x1");
        QTest::keyClick(top, Qt::Key_Return);
        EXPECT_EQ(top->text(), "20");
        EXPECT_EQ(left->text(), "33");
        Find<QLineEdit>(f, "HeightEdit")->setText("99"); // no Enter: not taken
        // The FrameCB click sets the window's last field, as the result below shows.
        QTest::mouseClick(Find<QCheckBox>(f, "FrameCB"), Qt::LeftButton);
    });
    EXPECT_EQ(Messages, std::vector<std::string>{"Invalid value"});
    EXPECT_EQ(Media->GetVideoWindow(), (TVideoWindow{33, 20, 640, 480, false, true}));
}

TEST_F(MediaEditor, PreviewStopTakesTheSizeLineAndClosingStopsAPreview) {
    Media->SetFileName(Clip);
    Edit([&](TFormMedia* f) {
        // The change is made inside the dialog, so it applies only to the preview process. That
        // process waits for "stop" and reports a new size line.
        Exec.Template = {};
        Exec.Template.EndOnStop = true;
        Exec.Template.Output = "-streams 2 2\n-size 5 6 700 400 1\n";
        Find<QComboBox>(f, "VideoCombo")->setCurrentIndex(1);
        Find<QComboBox>(f, "AudioCombo")->setCurrentIndex(1);
        auto* preview = Find<QPushButton>(f, "PreviewButton");
        QTest::mouseClick(preview, Qt::LeftButton);
        ASSERT_EQ(Exec.Started.size(), 2u);
        EXPECT_EQ(Exec.Last()->Cmd,
                  PlayerCommandLine(Clip, 0, 0, TVideoWindow{10, 20, 640, 480, false, true}));
        EXPECT_EQ(preview->text(), "Stop");
        EXPECT_FALSE(Find<QLineEdit>(f, "FileEdit")->isEnabled());
        EXPECT_FALSE(Find<QComboBox>(f, "VideoCombo")->isEnabled());
        // Time passes without ending the preview, since the fake process ends only on "stop".
        Loop.Advance(50);
        EXPECT_EQ(preview->text(), "Stop");
        // Stop writes "stop", which ends the fake process. Its end notice is posted, so only the
        // later Advance delivers it and resets the button.
        QTest::mouseClick(preview, Qt::LeftButton);
        EXPECT_EQ(Exec.Last()->StdIn, "stop");
        Loop.Advance(10);
        EXPECT_EQ(preview->text(), "Preview and Position Window");
        EXPECT_TRUE(Find<QComboBox>(f, "VideoCombo")->isEnabled());
        // The size line read after the stop sets the window: width 700, and full screen from the
        // trailing 1.
        EXPECT_EQ(Find<QLineEdit>(f, "WidthEdit")->text(), "700");
        EXPECT_TRUE(Find<QCheckBox>(f, "FullScreenCB")->isChecked());

        // A preview still running when the dialog closes is told to stop.
        QTest::mouseClick(preview, Qt::LeftButton);
        EXPECT_TRUE(f->Previewing());
    });
    // Closing the dialog writes "stop" to the running preview, which then ends.
    EXPECT_EQ(Exec.Last()->StdIn, "stop");
    EXPECT_TRUE(Exec.Last()->Terminated);
    EXPECT_EQ(Media->GetVideoWindow(), (TVideoWindow{5, 6, 700, 400, true, false}));
    // Time moves on after the dialog is gone, and the test checks that no error is raised.
    Loop.Advance(100); // the dialog's timer has gone with it
    EXPECT_TRUE(Errors.empty());
}

// --- Against independent tools --------------------------------------------------------------------

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> Shell(const std::string& ACommand) {
    // All of the command's output is read; a failed popen or a nonzero exit status gives nullopt,
    // so callers also use it as a success test.
    std::string out;
    FILE* p = ::popen(ACommand.c_str(), "r");
    if (!p) return std::nullopt;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

TEST_F(SchedulerWindow, OpensAFileWrittenByHandWithPerl) {
    if (!Shell("command -v perl >/dev/null")) GTEST_SKIP() << "perl is not installed";
    // The layer's text form: UTF-16LE with its byte order mark, one tag a line, CR LF after each;
    // each time is the day fraction as a little-endian double, written as 16 hexadecimal digits.
    const std::string script = R"PERL(
use Encode;
my $t = sub { uc unpack("H*", pack("d<", $_[0] / 1440)) };
my @lines = (
  q{<?xml version="1.0" encoding="UTF-16"?>},
  q{<Scheduler>},
  q{<Childs Childrens="2">},
  q{<Child0 EventType="TEventLaunchShow" Description="Opening &amp; more">},
  qq{<Schedule Repeat="rdMonday,rdFriday" TimeOn="@{[$t->(7 * 60 + 5)]}" TimeOff="@{[$t->(22 * 60 + 45)]}"/>},
  q{<Data Device="00:11:22:33:44:55" Show="2"/>},
  q{</Child0>},
  q{<Child1 EventType="TEventMedia" Description="Clip">},
  qq{<Schedule Repeat="[rdSaturday, rdSunday]" TimeOn="@{[$t->(23 * 60 + 59)]}" TimeOff="@{[$t->(0)]}"/>},
  q{<Data Video="0" Audio="-1" File="/clips/a.mp4" VideoWindow="1,2,3,4,0,1" Loop="False" IsFolder="True"/>},
  q{</Child1>},
  q{</Childs>},
  q{</Scheduler>},
);
open(my $f, ">:raw", $ARGV[0]) or die;
print $f "\xFF\xFE", encode("UTF-16LE", join("", map { "$_\r\n" } @lines));
)PERL";
    // The script takes the output path as its first argument.
    std::ofstream(File("write.pl")) << script;
    ASSERT_TRUE(Shell("perl '" + File("write.pl") + "' '" + File("perl.sch") + "'"));
    Form->OpenFile(File("perl.sch"));
    ASSERT_EQ(Grid()->rowCount(), 2);
    // Show 2 in the file appears as "show 3" and Video 0 as "video 1", both counted from one.
    // Audio -1 adds no audio part. The comma list and the bracketed list of days are both read.
    const std::vector<QString> expected[] = {
        {"1", "Launch Show", "Monday Friday", "07 : 05", "22 : 45", "Opening & more",
         "Launch DMX show 3 with undetected device 00:11:22:33:44:55"},
        {"2", "Launch Media", "Weekend", "23 : 59", "00 : 00", "Clip", "Play file \"a.mp4\" with video 1."},
    };
    for (int row = 0; row < 2; ++row) {
        std::vector<QString> shown;
        for (int c = 1; c < 8; ++c)
            shown.push_back(c == 2 ? Combo(row)->currentText() : Cell(row, c));
        EXPECT_EQ(shown, expected[row]) << row;
    }
    auto* media = static_cast<TEventMedia*>(L().getEvents(1));
    // The six comma-separated numbers map in order, with 0 and 1 read as false and true.
    EXPECT_EQ(media->GetVideoWindow(), (TVideoWindow{1, 2, 3, 4, false, true}));
    EXPECT_FALSE(media->GetLoop());
    EXPECT_TRUE(media->GetFolder());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SchedulerWindow, ASavedFileReadsInXmllint) {
    if (!Shell("command -v xmllint >/dev/null")) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    AddRow("Launch Show", "Día \"uno\" <&>");
    AddRow("Launch Media", "two");
    L().getEvents(0)->Schedule().SetRepeatDays({rdMonday, rdTuestday});
    L().getEvents(0)->Schedule().SetTimeOn(EncodeTime(7, 5));
    FileAnswer = File("saved.sch");
    Item("SaveMI")->trigger();
    const std::string f = "'" + File("saved.sch") + "'";
    // Without --xpath, xmllint only checks that the saved file is well formed.
    EXPECT_TRUE(Shell("xmllint --noout " + f));
    auto xpath = [&](const std::string& expr) {
        std::string out = Shell("xmllint --xpath '" + expr + "' " + f).value_or("(failed)");
        if (!out.empty() && out.back() == '\n') out.pop_back(); // newer versions end with a newline
        return out;
    };
    EXPECT_EQ(xpath("string(/Scheduler/Childs/@Childrens)"), "2");
    EXPECT_EQ(xpath("count(/Scheduler/Childs/*)"), "2");
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child0/@EventType)"), "TEventLaunchShow");
    // The accented letter, the quotes and the markup characters must come back unchanged through
    // the XML escaping.
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child0/@Description)"), "Día \"uno\" <&>");
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child0/Schedule/@Repeat)"), "rdMonday,rdTuestday");
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child1/@EventType)"), "TEventMedia");
    // The time as perl packs it: 07:05 is 425/1440 of a day.
    const auto packed = Shell("perl -e 'print uc unpack(\"H*\", pack(\"d<\", 425/1440))'");
    ASSERT_TRUE(packed);
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child0/Schedule/@TimeOn)"), *packed);
    // A media event with no window set is saved with its default window.
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child1/Data/@VideoWindow)"), "0,0,200,100,0,0");
}

// The media editor against the fake player of tests/support, started by the real process service
// on Qt's loop: the processes run in real time.
class MediaEditorWithPlayer : public ::testing::Test {
protected:
    // Real process service, with an event that belongs to no launcher. The fake player records
    // each run under runs/ and is told through the environment how many streams to report.
    void SetUp() override {
        InstallFileExecuteService();
        Event = std::make_unique<TEventMedia>(nullptr);
        FOldPlayer = MediaPlayerFile;
        MediaPlayerFile = [] { return std::string(LUMACUE_FAKE_PLAYER); };
        Dir = fs::temp_directory_path() / ("sched-player-" + std::to_string(::getpid()));
        fs::create_directories(Dir / "runs");
        std::ofstream(Dir / "clip.mp4") << "x";
        ::setenv("LUMACUE_FAKE_PLAYER_DIR", (Dir / "runs").c_str(), 1);
        ::setenv("LUMACUE_FAKE_PLAYER_STREAMS", "2 2", 1);
        // Browse always picks the one-byte clip in the temp folder.
        ui::OpenFileDialog = [this](const ui::TFileDialogOptions&) { return (Dir / "clip.mp4").string(); };
    }
    void TearDown() override {
        // The event goes first, so any player it still holds is released before the wait for
        // watchers to reach zero.
        Event.reset();
        EXPECT_TRUE(WaitFor([] { return DroppedWatchers() == 0; }));
        ::unsetenv("LUMACUE_FAKE_PLAYER_STREAMS");
        ui::OpenFileDialog = [](const ui::TFileDialogOptions&) { return std::string(); };
        MediaPlayerFile = FOldPlayer;
        FinalizeFileExecuteService();
        fs::remove_all(Dir);
    }
    // The processes run in real time and their notices arrive through Qt's loop, so the loop is
    // spun in 10 ms slices until ADone holds or 10 s have passed.
    static bool WaitFor(const std::function<bool()>& ADone) {
        QElapsedTimer t;
        t.start();
        while (!ADone()) {
            if (t.elapsed() > 10000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // The .stdin files of every run are joined, in directory order.
    std::string StdInOfRuns() {
        std::string all;
        for (auto& f : fs::directory_iterator(Dir / "runs"))
            if (f.path().extension() == ".stdin") {
                std::ifstream in(f.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    }
    platform::qt::TQtLoop FLoop; // first: the event's and the dialog's timers run on it
    decltype(MediaPlayerFile) FOldPlayer{"MediaPlayerFile"};
    fs::path Dir;
    std::unique_ptr<TEventMedia> Event;
};

TEST_F(MediaEditorWithPlayer, ProbeFillsTheStreamsAndStopTakesTheSizeLine) {
    TFormMedia f(Event.get());
    QTest::mouseClick(f.findChild<QPushButton*>("BrowseButton"), Qt::LeftButton);
    auto* video = f.findChild<QComboBox*>("VideoCombo");
    auto* audio = f.findChild<QComboBox*>("AudioCombo");
    // "None" plus the two video streams the fake player was told to report.
    ASSERT_EQ(video->count(), 3);
    EXPECT_EQ((QStringList{video->itemText(0), video->itemText(1), video->itemText(2)}),
              (QStringList{"None", "1", "2"}));
    EXPECT_EQ(audio->count(), 3);
    // The probe's width is 320.
    EXPECT_EQ(f.findChild<QLineEdit*>("WidthEdit")->text(), "320");

    auto* preview = f.findChild<QPushButton*>("PreviewButton");
    QTest::mouseClick(preview, Qt::LeftButton);
    ASSERT_EQ(preview->text(), "Stop");
    QTest::mouseClick(preview, Qt::LeftButton); // writes "stop"
    // The button comes back only once the player's end notice has arrived through the loop.
    ASSERT_TRUE(WaitFor([&] { return preview->text() == "Preview and Position Window"; }));
    // The window now holds the size line the fake player printed on stop: 1, 2, 3 and 4.
    EXPECT_EQ(f.findChild<QLineEdit*>("LeftEdit")->text(), "1");
    EXPECT_EQ(f.findChild<QLineEdit*>("TopEdit")->text(), "2");
    EXPECT_EQ(f.findChild<QLineEdit*>("WidthEdit")->text(), "3");
    EXPECT_EQ(f.findChild<QLineEdit*>("HeightEdit")->text(), "4");
    EXPECT_EQ(StdInOfRuns(), "stop");
    f.done(QDialog::Accepted);
    // The choices are stored only by Apply, after the dialog has been closed as accepted.
    f.Apply();
    EXPECT_EQ(Event->GetVideoWindow(), (TVideoWindow{1, 2, 3, 4, false, false}));
    EXPECT_EQ(Event->GetVideoStream(), 0);
}

} // namespace
