// The console's hooks into the events scheduler: the menu item, the status lamp that follows the
// launcher, the close check and the start-up with a scheduler file.
#include <QAction>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/console/MainForm.h"
#include "dmx/DMXOutput.h"
#include "foundation/XML.Impl.h"
#include "foundation/XML.Persist.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/VirtualLoop.h"
#include "scheduler/Events.LaunchShow.h"
#include "scheduler/Events.Media.h"
#include "scheduler/EventsLauncherMainForm.h"
#include "uiseams/Dialogs.h"

namespace {

using scheduler::FormEventsLauncher;

// The fixture installs the XML, DMX and scheduler-event registrations before building the form. It
// records each exception handed to the boundary in Errors, and each close question in Questions,
// answering every question with Answer. The destructor undoes the setup: scheduler window first,
// then the form, the hooks, the event types, the DMX output and XML persistence.
class ConsoleEvents : public ::testing::Test {
protected:
    // Being declared first, the loop is built before the form and destroyed after it.
    platform::testing::TVirtualLoop Loop;
    std::unique_ptr<console::TForm1> Form;
    std::vector<std::string> Errors, Questions;
    // What the stubbed ConfirmOkCancel returns; false stands for Cancel.
    bool Answer = false;

    ConsoleEvents() {
        foundation::InstallXMLNodes();
        foundation::InstallXMLPersist();
        dmx::InstallDMXInterfaces();
        dmx::InstallDMXOutput();
        scheduler::RegisterEventKinds();
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        ui::ConfirmOkCancel = [this](const std::string& t) {
            Questions.push_back(t);
            return Answer;
        };
        Form = std::make_unique<console::TForm1>();
        Form->show();
    }
    ~ConsoleEvents() override {
        // The first test expects no scheduler window at its start, so each teardown must destroy
        // the one a test opened.
        scheduler::DestroyFormEventsLauncher();
        Form.reset();
        // Replaces the lambda that captured this fixture with one that captures nothing, so no
        // later call reaches a destroyed fixture.
        ui::ConfirmOkCancel = [](const std::string&) { return false; };
        platform::SetExceptionHandler(nullptr);
        // Undoes RegisterEventKinds from the constructor.
        scheduler::TEventsLauncher::ClearEventTypes();
        dmx::FinalizeDMXOutput();
        foundation::FinalizeXMLPersist();
    }
    QString Lamp() { return Form->findChild<QLabel*>("EventsStatusLabel")->text(); }
    QString LampStyle() { return Form->findChild<QLabel*>("EventsStatusCircle")->styleSheet(); }
    QAction* SchedulerItem(const char* name) { return FormEventsLauncher()->findChild<QAction*>(name); }
    // A scheduler window with one event that runs all day.
    void OneEvent() {
        // The event runs from 0:00 to 23:59, so whenever the test runs, starting execution finds
        // an event inside its window.
        auto* e = Form->EventsScheduler()->Grid()->EventsLauncher().AddEvent<scheduler::TEventLaunchShow>();
        e->Schedule().SetTimeOn(platform::EncodeTime(0, 0));
        e->Schedule().SetTimeOff(platform::EncodeTime(23, 59));
    }
};

// The lamp shows dark red (#8B0000) while stopped and green (#008000) while executing.
TEST_F(ConsoleEvents, TheItemShowsTheOneSchedulerAndTheLampFollowsIt) {
    auto* item = Form->findChild<QAction*>("EventsLauncherMI");
    ASSERT_TRUE(item->isEnabled());
    EXPECT_EQ(FormEventsLauncher(false), nullptr);
    item->trigger();
    scheduler::TFormEventsLauncher* w = FormEventsLauncher(false);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Lamp(), "Events Stopped");
    EXPECT_TRUE(LampStyle().contains("#8B0000"));

    // Switched on inside the scheduler, which is not modal: the lamp follows at once.
    OneEvent();
    SchedulerItem("ExecuteEventsMI")->trigger();
    EXPECT_EQ(Lamp(), "Events Executing");
    EXPECT_TRUE(LampStyle().contains("#008000"));
    w->hide(); // hiding changes nothing
    // Triggering the item again reuses the hidden window instead of creating a second one, and
    // execution is unaffected.
    item->trigger();
    EXPECT_EQ(FormEventsLauncher(false), w);
    EXPECT_EQ(Lamp(), "Events Executing");
    SchedulerItem("ExecuteEventsMI")->trigger();
    EXPECT_EQ(Lamp(), "Events Stopped");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ConsoleEvents, CloseCheckAsksOnlyWhileEventsExecute) {
    // Nothing is executing, so the window closes without asking.
    EXPECT_TRUE(Form->close()); // no scheduler yet: nothing to ask
    EXPECT_TRUE(Questions.empty());
    Form->show();
    OneEvent();
    Form->EventsScheduler()->SetExecuting(true);
    Answer = false; // Cancel
    // Cancel refuses the close: the window stays visible and the scheduler keeps executing.
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Questions,
              std::vector<std::string>{"There are events executing. Are you sure you want to quit?"});
    EXPECT_TRUE(FormEventsLauncher(false)->Executing());
    Answer = true;
    EXPECT_TRUE(Form->close());
}

// A file the launcher saved itself must open and execute with its one event, while a file of plain
// text must be reported as exactly one error and leave the scheduler stopped.
TEST_F(ConsoleEvents, StartingWithAFileExecutesItsEventsOrReportsOnce) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("console-events-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // Scoped so this separate launcher has saved its file and is gone before the form opens
        // that file.
        scheduler::TEventsLauncher l;
        l.AddEvent<scheduler::TEventLaunchShow>()->SetDescription("night");
        l.SaveToFile((dir / "ok.sch").string());
    }
    std::ofstream(dir / "bad.sch") << "not a scheduler file";

    // Guarded passes what OpenAndExecute throws to the handler that fills Errors.
    platform::Guarded([&] { Form->EventsScheduler()->OpenAndExecute((dir / "bad.sch").string()); });
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_FALSE(FormEventsLauncher(false)->Executing());
    EXPECT_EQ(Lamp(), "Events Stopped");

    platform::Guarded([&] { Form->EventsScheduler()->OpenAndExecute((dir / "ok.sch").string()); });
    // The count stays at 1, so the valid file added no error.
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(FormEventsLauncher(false)->Executing());
    EXPECT_EQ(FormEventsLauncher(false)->Grid()->rowCount(), 1);
    EXPECT_EQ(Lamp(), "Events Executing");
    EXPECT_EQ(SchedulerItem("ExecuteEventsMI")->text(), "Stop Execution");
    fs::remove_all(dir);
}

} // namespace
