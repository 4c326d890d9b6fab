/*
 * Drives the console window by its widget names against fake DMX outputs on virtual time, checking
 * both what the window sends to the active output and what it shows. Each test gets a fresh
 * window, built after the DMX interfaces and output are installed. A TFakeOutput becomes the
 * target through SetActive(true). Its delegate's Take() returns the calls recorded since the
 * previous Take, so tests call it once after activation to start from nothing. Fader sends are
 * limited to one per 10 ms window, and Loop.Advance is what moves that window's time.
 */
#include "apps/console/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "dmx/DMXOutput.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"
#include "tests/support/QtFader.h"

using namespace dmx;
using console::TForm1;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeOutput;

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    // Being declared before Form, the loop is also destroyed after the window, so the window's
    // timer never outlives it.
    platform::testing::TVirtualLoop Loop; // first: the window's timer runs on virtual time
    std::unique_ptr<TForm1> Form;

    // The DMX interfaces and output are installed before the window is built. The destructor
    // resets the window before FinalizeDMXOutput, because closing the window deactivates its
    // output and unsubscribes from it, as the last output test checks.
    ConsoleTest() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        Form = std::make_unique<TForm1>();
        Form->show();
    }
    ~ConsoleTest() override {
        Form.reset();
        FinalizeDMXOutput();
    }

    // A missing name fails the test with that name in the message, so a renamed widget shows up as
    // that failure rather than as an unexplained wrong value.
    template <class T> T* Find(const QString& name) {
        T* w = Form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QSlider* Fader(int n) { return Find<QSlider>("TrackBar" + QString::number(n)); }
    QString Text(const QString& label) { return Find<QLabel>(label)->text(); }
    void Click(const QString& button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // Each click on ">" advances one page of 24 channels; the click is ignored on the last page.
    void Page(int clicks) {
        for (int i = 0; i < clicks; ++i)
            Click("NextPageButton");
    }

    void Drag(QSlider* s, int value) { testsupport::DragFader(s, value); }
};

} // namespace

TEST_F(ConsoleTest, StartsUnboundOnPageOne) {
    EXPECT_EQ(Form->windowTitle(), "Lumacue 512");
    EXPECT_EQ(Text("InfoLabel"), "No active DMX device");
    EXPECT_EQ(Text("EventsStatusLabel"), "Events Stopped");
    for (int n = 1; n <= 24; ++n) {
        EXPECT_EQ(Text("Label" + QString::number(n)), QString::number(n));
        EXPECT_EQ(Text("ValueLabel" + QString::number(n)), "0");
        EXPECT_EQ(Fader(n)->maximum(), 255);
        // The tag is the fader's zero-based offset within the page, and the master's tag is -1.
        // That is the same channel number master moves report, as in ChangedDMX(-1,128).
        EXPECT_EQ(Fader(n)->property("tag").toInt(), n - 1);
    }
    auto* master = Find<QSlider>("MasterTrackBar");
    EXPECT_EQ(master->property("tag").toInt(), -1);
    EXPECT_EQ(master->maximum(), 255);
    EXPECT_EQ(Text("LabelMaster"), "MASTER");
    EXPECT_FALSE(Find<QPushButton>("PrevPageButton")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("NextPageButton")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("BlackOutButton")->isCheckable());

    struct Item {
        const char* name;
        const char* caption;
    };
    for (auto [name, caption] :
         {Item{"ModeMI", "Go To Edit Mode"}, Item{"ExitMI", "Exit"},
          Item{"ClearMemoryMI", "Clear Device Memory"}, Item{"BackupMemoriMI", "Backup Memory"},
          Item{"RestoreMemoryMI", "Restore Memory"}, Item{"ArtNetMI", "ArtNet Options"},
          Item{"OutputMI", "Devices"}, Item{"EventsLauncherMI", "Events Scheduler"},
          Item{"MenuItem2", "About"}})
        EXPECT_EQ(Find<QAction>(name)->text(), caption);
    EXPECT_FALSE(Find<QAction>("ArtNetMI")->isEnabled());
}

TEST_F(ConsoleTest, PagesThroughTheUniverse) {
    struct Case {
        int clicks; // from the current page
        int firstLabel;
        int visiblePanels;
        bool prev, next;
    };
    // 512 = 21 × 24 + 8, so page 22 starts at channel 505 and shows only 8 panels. Starting from
    // page 2, after the first case, 20 more clicks reach page 22.
    const Case cases[] = {
        {1, 25, 24, true, true},
        {20, 505, 8, true, false}, // the 22nd and last page
        {1, 505, 8, true, false},  // ">" does nothing there
    };
    for (const auto& c : cases) {
        Page(c.clicks);
        EXPECT_EQ(Text("Label1"), QString::number(c.firstLabel));
        for (int n = 1; n <= 24; ++n)
            EXPECT_EQ(Find<QWidget>("Panel" + QString::number(n))->isVisible(), n <= c.visiblePanels) << n;
        EXPECT_EQ(Find<QPushButton>("PrevPageButton")->isEnabled(), c.prev);
        EXPECT_EQ(Find<QPushButton>("NextPageButton")->isEnabled(), c.next);
    }
    // Going back to page 21, where all panels show again and the last one is channel 21 × 24 =
    // 504.
    Click("PrevPageButton");
    EXPECT_EQ(Text("Label24"), "504");
    EXPECT_TRUE(Find<QWidget>("Panel24")->isVisible());
}

// On page 2, fader 5 shows channel 29, which is zero-based index (2 − 1) × 24 + 5 − 1 = 28 in the
// ChangedDMX call.
TEST_F(ConsoleTest, FaderMovesGoToTheActiveOutputOnTheShownChannel) {
    TFakeOutput out("PX");
    out.Intf->SetActive(true);
    out.Delegate->Take();
    EXPECT_EQ(Text("InfoLabel"), "Active Device: PX");

    Page(1);
    Drag(Fader(5), 200);
    const int v = Fader(5)->value();
    EXPECT_GT(v, 150); // the drag moved it most of the way
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(28," + std::to_string(v) + ")"));
    EXPECT_EQ(Text("ValueLabel5"), QString::number(v));
    EXPECT_EQ(out.Intf->getDMXCh(28), v);

    // Letting the 10 ms window opened by the drag pass means the master's move goes out at once
    // instead of being held.
    Loop.Advance(10);
    Find<QSlider>("MasterTrackBar")->setValue(128);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-1,128)"));
}

// Trace: at t=0 the value 10 goes out and opens a window until t=10. At t=5, channel 0 gets 20 and
// then 30, and channel 1 gets 40; all are held. At t=10 only channel 0's latest value, 30, is
// sent, and channel 1 waits for the next window at t=20. At t=30 nothing is pending, so the timer
// stops and the next move is sent at once.
TEST_F(ConsoleTest, AtMostOneSendPer10msAndTheLastMoveIsNeverLost) {
    TFakeOutput out;
    out.Intf->SetActive(true);
    out.Delegate->Take();

    Fader(1)->setValue(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,10)"));
    Loop.Advance(5);
    Fader(1)->setValue(20);
    Fader(1)->setValue(30);
    Fader(2)->setValue(40);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    Loop.Advance(5); // the window ends: the fader's latest value goes out
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,30)"));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(1,40)"));
    Loop.Advance(10); // nothing left: the timer stops
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    Fader(1)->setValue(31);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,31)"));

    // A pending change keeps the channel it was made on, even if the page changes meanwhile.
    Fader(3)->setValue(50);
    Page(1);
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,50)"));
}

// Pending values are kept per channel, not per fader. After the page change, fader 1 is channel
// index 24, so its 12 does not replace channel 0's held 11, and the two windows send both.
TEST_F(ConsoleTest, TrailingSendsAreKeptPerChannelAndStayWithTheirOutput) {
    TFakeOutput out("A"), other("B");
    out.Intf->SetActive(true);
    out.Delegate->Take();
    Fader(1)->setValue(10); // at once
    Fader(1)->setValue(11); // waits, for channel 1
    Page(1);
    Fader(1)->setValue(12); // the same fader, now channel 25: both last values arrive
    Loop.Advance(10);
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(),
                ElementsAre("ChangedDMX(0,10)", "ChangedDMX(0,11)", "ChangedDMX(24,12)"));

    // The window is cleared first so that the 5 goes out at once and only the 6 is held for output
    // A. After B becomes active, neither output receives it, and B's index 25 stays 0.
    Loop.Advance(10);
    Fader(2)->setValue(5);
    Fader(2)->setValue(6); // waits for output A
    other.Intf->SetActive(true);
    out.Delegate->Take();
    other.Delegate->Take();
    Loop.Advance(20);
    EXPECT_THAT(other.Delegate->Take(), IsEmpty()) << "a move made for A went to B";
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    EXPECT_EQ(other.Intf->getDMXCh(25), 0);
}

// Each arrow key steps the fader by 1. The first Up is sent at once, the second is held until the
// window ends, and the Down after it goes out in the next window.
TEST_F(ConsoleTest, ArrowKeysMoveTheFaderAndSendTheNewValue) {
    TFakeOutput out;
    out.Intf->SetActive(true);
    out.Delegate->Take();
    Fader(3)->setFocus();
    QTest::keyClick(Fader(3), Qt::Key_Up);
    EXPECT_EQ(Fader(3)->value(), 1);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,1)"));
    QTest::keyClick(Fader(3), Qt::Key_Up);
    Loop.Advance(10);
    QTest::keyClick(Fader(3), Qt::Key_Down);
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,2)", "ChangedDMX(2,1)"));
}

// With Echo set, the fake output answers a send of 100 with an acknowledgement of 99. The fader
// moves to 99, but only the original 100 was ever sent.
TEST_F(ConsoleTest, AcknowledgementsMoveFadersWithoutBeingSentBack) {
    TFakeOutput out;
    out.Delegate->Echo = true;
    out.Delegate->EchoOffset = -1; // the device accepts one less than asked
    out.Intf->SetActive(true);
    out.Delegate->Take();

    Fader(4)->setValue(100);
    EXPECT_EQ(Fader(4)->value(), 99);
    EXPECT_EQ(Text("ValueLabel4"), "99");
    Loop.Advance(20);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(3,100)"));

    // Acknowledgements from the device itself, on page 3 (channels shown as 49 to 72).
    Page(2);
    struct Case {
        int32_t ch, v;
        int fader; // 0: no fader moves
    };
    // Page 3 shows indexes 48 to 71, so index 49 is fader 49 − 48 + 1 = 2 and index 71 is fader
    // 24. Indexes 9 and 72 are off the page, and -3 names no single channel, so those three move
    // no fader.
    for (auto c : {Case{49, 77, 2}, Case{9, 66, 0}, Case{71, 5, 24}, Case{72, 6, 0}, Case{-3, 9, 0}}) {
        std::vector<int> before;
        for (int n = 1; n <= 24; ++n)
            before.push_back(Fader(n)->value());
        {
            // A change made inside a TDelegateUpdate scope is treated as an acknowledgement: the
            // faders follow it, but nothing is sent back.
            TDelegateUpdate updating(out.Intf.get());
            out.Intf->setDMXCh(c.ch, uint8_t(c.v));
        }
        for (int n = 1; n <= 24; ++n)
            EXPECT_EQ(Fader(n)->value(), n == c.fader ? c.v : before[size_t(n - 1)])
                << "ack " << c.ch << " fader " << n;
    }
    {
        TDelegateUpdate updating(out.Intf.get());
        out.Intf->SetDMXMaster(42);
    }
    EXPECT_EQ(Find<QSlider>("MasterTrackBar")->value(), 42);
    EXPECT_EQ(Text("MasterValueLabel"), "42");
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
}

// Channels hold ch % 256 before activation. On page 2, fader n loads channel 24 + n − 1, so fader
// 24 shows 47, as does its value label.
TEST_F(ConsoleTest, BindingLoadsTheShownPage) {
    TFakeOutput out;
    for (int ch = 0; ch < 512; ++ch)
        out.Intf->setDMXCh(ch, uint8_t(ch % 256));
    out.Intf->SetDMXMaster(200);
    out.Intf->SetBlackOut(true);
    Page(1);
    out.Intf->SetActive(true);
    for (int n = 1; n <= 24; ++n)
        EXPECT_EQ(Fader(n)->value(), 24 + n - 1);
    EXPECT_EQ(Text("ValueLabel24"), "47");
    EXPECT_EQ(Find<QSlider>("MasterTrackBar")->value(), 200);
    EXPECT_TRUE(Find<QPushButton>("BlackOutButton")->isChecked());
    // Loading the faders sent nothing back.
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedBlackOut", "ChangedActive(1)"));
}

// The clicks made before any output is active record nothing. Afterwards, All Full and All Zero go
// out as ChangedDMX(-3, …) right behind the fader's send, inside the same 10 ms window, so the
// limit does not hold them.
TEST_F(ConsoleTest, AllFullAllZeroAndBlackOutBypassTheLimit) {
    Click("Button1"); // nothing active: nothing happens
    Click("BlackOutButton");
    TFakeOutput out;
    out.Intf->SetActive(true);
    out.Delegate->Take();
    Fader(1)->setValue(5);
    Click("Button1");
    Click("Button3");
    Click("BlackOutButton");
    EXPECT_THAT(out.Delegate->Take(),
                ElementsAre("ChangedDMX(0,5)", "ChangedDMX(-3,255)", "ChangedDMX(-3,0)", "ChangedBlackOut"));
    EXPECT_EQ(out.Intf->GetBlackOut(), Find<QPushButton>("BlackOutButton")->isChecked());
}

// Only the active output has its OnDMXChanged hook set. Destroying the active output B leaves the
// window waiting with no active interface, and closing the window deactivates A and clears every
// hook it had set.
TEST_F(ConsoleTest, NoEventReachesTheWindowFromAnOutputItLeft) {
    TFakeOutput a("A");
    auto b = std::make_unique<TFakeOutput>("B");
    a.Intf->SetActive(true);
    EXPECT_TRUE(a.Intf->GetOnDMXChanged());
    b->Intf->SetActive(true);
    EXPECT_FALSE(a.Intf->GetOnDMXChanged());
    EXPECT_TRUE(b->Intf->GetOnDMXChanged());
    EXPECT_EQ(Text("InfoLabel"), "Active Device: B");

    b.reset(); // the active output goes away: awaited
    EXPECT_EQ(Text("InfoLabel"), "Active Device: B (waiting)");
    Fader(1)->setValue(9); // kept for its return, and nothing breaks
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);

    a.Intf->SetActive(true);
    Form.reset(); // closing the window deactivates and unsubscribes
    EXPECT_FALSE(a.Intf->GetActive());
    EXPECT_FALSE(a.Intf->GetOnDMXChanged());
    EXPECT_FALSE(DMXOutput()->OnActiveInterfaceChange);
}

// The dialog is modal, so trigger() runs its own loop. The single-shot queued beforehand runs
// inside that loop, reads the dialog and clicks Close, which lets trigger() return.
TEST_F(ConsoleTest, AboutShowsTheVersionAndCloses) {
    QString title, text;
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        ASSERT_NE(about, nullptr);
        title = about->windowTitle();
        text = about->findChild<QLabel*>("ProductLabel")->text();
        QTest::mouseClick(about->findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
    });
    Find<QAction>("MenuItem2")->trigger();
    EXPECT_EQ(title, "About");
    EXPECT_EQ(text, "Lumacue V. 1.0.0");
}
