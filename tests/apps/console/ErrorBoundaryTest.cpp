// The console on a network that went away: every failing send is shown once and the window keeps
// working. Runs on the programs' own application object, as Lumacue512 does.
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "apps/common/ArtNetStartup.h"
#include "apps/console/MainForm.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMXOutput.h"
#include "foundation/Exceptions.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/qt/QtApplication.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/QtFader.h"
#include "uiseams/ErrorMessages.h"

using namespace dmx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string Unreachable = "sendto 10.99.0.1:6454: Network is unreachable";

class ConsoleErrors : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    std::unique_ptr<console::TForm1> Form;
    IPtr<IDMXNamedInterfaceDelegate> Output;
    std::vector<std::string> Shown;
    std::function<void()> WhileShown; // what happens while the box is open (its loop runs on)

    ConsoleErrors() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        platform::ShowMessage = [this](const std::string& text) {
            Shown.push_back(text);
            if (auto f = std::exchange(WhileShown, nullptr)) f();
        };
        ui::InstallErrorMessages();
        Form = std::make_unique<console::TForm1>();
        Form->show();
        std::string error;
        Output = console::OpenArtNetOutput(*console::ParseArtNetSpec("10.99.0.1"), error);
        EXPECT_EQ(error, "");
        Net.FailSends = true;
    }
    ~ConsoleErrors() override {
        Form.reset();
        Output.reset();
        FinalizeDMXOutput();
        platform::SetExceptionHandler(nullptr);
        platform::ShowMessage = [](const std::string&) {};
    }
    template <class T> T* Find(const QString& name) {
        T* w = Form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QSlider* Fader(int n) { return Find<QSlider>("TrackBar" + QString::number(n)); }
    void Click(const QString& button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // The network came back: the next move goes out with its value.
    void ExpectTheWindowStillDrivesTheNode() {
        Net.FailSends = false;
        Loop.Advance(20);
        Net.Take();
        testsupport::DragFader(Fader(3), 100);
        const int v = Fader(3)->value();
        auto sent = Net.Take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Data[18 + 2], v);
        EXPECT_EQ(Find<QLabel>("ValueLabel3")->text(), QString::number(v));
    }
};

} // namespace

TEST_F(ConsoleErrors, AFaderMoveOnAFailingNetworkShowsTheErrorOnce) {
    testsupport::DragFader(Fader(1), 200);
    EXPECT_THAT(Shown, ElementsAre(Unreachable));
    EXPECT_GT(Fader(1)->value(), 100) << "the fader stays where the user left it";
    ExpectTheWindowStillDrivesTheNode();
    EXPECT_EQ(Shown.size(), 1u);
}

TEST_F(ConsoleErrors, AllFullAndBlackOutShowTheErrorOnceEach) {
    Click("Button1"); // "All Full"
    EXPECT_THAT(Shown, ElementsAre(Unreachable));
    EXPECT_EQ(Fader(24)->value(), 255) << "the node took every value; the refresh sends them";
    Click("BlackOutButton");
    EXPECT_THAT(Shown, ElementsAre(Unreachable, Unreachable));
    Click("Button3"); // "All Zero"
    EXPECT_EQ(Shown.size(), 3u);
    Click("BlackOutButton");
    ExpectTheWindowStillDrivesTheNode();
}

TEST_F(ConsoleErrors, TheTrailingSendShowsTheErrorOnce) {
    Net.FailSends = false;
    Fader(1)->setValue(10); // goes out; the 10 ms window starts
    Net.FailSends = true;
    Fader(1)->setValue(20); // waits for the window's end
    EXPECT_THAT(Shown, IsEmpty());
    Loop.Advance(10);
    EXPECT_THAT(Shown, ElementsAre(Unreachable));
    ExpectTheWindowStillDrivesTheNode();
}

// While the box is open its loop runs on: the same error again is not stacked on top of it.
TEST_F(ConsoleErrors, TheSameErrorIsNotStackedWhileItsBoxIsOpen) {
    WhileShown = [this] { Click("Button3"); };
    Click("Button1");
    EXPECT_THAT(Shown, ElementsAre(Unreachable));
    Click("Button1"); // closed now: shown again
    EXPECT_EQ(Shown.size(), 2u);
}

// The net under every window: what an event handler lets escape ends at the boundary, and the
// event counts as not handled.
TEST(ApplicationObject, AnErrorLeavingAnEventHandlerEndsAtTheBoundary) {
    struct TRaising : QObject {
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) throw foundation::Exception("from a handler");
            return QObject::event(e);
        }
    } target;
    std::vector<std::string> errors;
    platform::SetExceptionHandler(
        [&](std::exception_ptr e) { errors.push_back(platform::ExceptionText(e)); });
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    platform::SetExceptionHandler(nullptr);
    EXPECT_THAT(errors, ElementsAre("from a handler"));
}

TEST(ErrorMessages, TheSilentCancelShowsNothing) {
    std::vector<std::string> shown;
    platform::ShowMessage = [&](const std::string& text) { shown.push_back(text); };
    ui::InstallErrorMessages();
    platform::HandleException(std::make_exception_ptr(foundation::EAbort()));
    platform::HandleException(std::make_exception_ptr(foundation::Exception("shown")));
    EXPECT_THAT(shown, ElementsAre("shown"));
    platform::SetExceptionHandler(nullptr);
    platform::ShowMessage = [](const std::string&) {};
}

int main(int argc, char** argv) {
    platform::qt::TQtApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
