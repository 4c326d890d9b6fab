// --demo end to end: pxsim started as the console's child on loopback, listed under its demo name,
// made the active output and driven with acknowledgements, and ended with the demo. The whole test
// runs in a network namespace of its own (scripts/private-net): the devices window sends multicast
// DNS queries from start-up.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSlider>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <unistd.h>

#include "apps/common/DemoController.h"
#include "apps/console/MainForm.h"
#include "dmx/DMXOutput.h"
#include "foundation/Exceptions.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/WaitFor.h"
#include "ui/SearchDevs.h"

namespace {

namespace fs = std::filesystem;

// Whether APid is gone or has ended and waits only to be reaped.
bool Ended(int APid) {
    std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
    std::string pid, comm, state;
    if (!(stat >> pid >> comm >> state)) return true;
    return state == "Z" || state == "X";
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Dir);
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        Stack.emplace();
    }
    void TearDown() override {
        Form.reset();
        Stack.reset();
        programs::DemoSimulatorFile = SavedFile;
        platform::SetExceptionHandler({});
        fs::remove_all(Dir);
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    // The demo's pxsim, with a limit on the values it takes, so that an acknowledgement can be
    // told from the fader's own value.
    void ClampedSimulator() {
        const fs::path wrapper = Dir / "pxsim";
        std::ofstream(wrapper) << "#!/bin/sh\nexec " PXSIM_PATH " \"$@\" --clamp 0:200\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        programs::DemoSimulatorFile = [wrapper] { return wrapper.string(); };
    }

    QString Info() { return Form->findChild<QLabel*>("InfoLabel")->text(); }
    QSlider* Fader1() { return Form->findChild<QSlider*>("TrackBar1"); }
    bool Listed(const QString& AText) {
        return !Form->SearchDevs()->ListBox1->findItems(AText, Qt::MatchExactly).isEmpty();
    }

    const fs::path Dir = fs::temp_directory_path() / ("lumacue-demo-" + std::to_string(::getpid()));
    platform::qt::TQtLoop Loop;
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsWindowDiscovery>>
        Stack;
    std::unique_ptr<console::TForm1> Form;
    decltype(programs::DemoSimulatorFile) SavedFile = programs::DemoSimulatorFile;
    std::vector<std::string> Errors, Messages;
};

} // namespace

TEST_F(Demo, TheSimulatorIsListedActivatedAcknowledgesAndEndsWithTheDemo) {
    ClampedSimulator();
    Form = std::make_unique<console::TForm1>();
    Form->show();
    auto demo = std::make_unique<programs::TDemoController>();
    const int pid = demo->Pid();
    ASSERT_GT(pid, 0);
    demo->AddTo(*Form->SearchDevs());

    ASSERT_TRUE(
        testsupport::WaitFor([&] { return Info() == "Active Device: Demo controller (simulated)"; }, 5000))
        << Info().toStdString();
    EXPECT_TRUE(Listed("Demo controller (simulated)"));
    EXPECT_EQ(Form->SearchDevs()->ListBox1->count(), 1);

    // The controller holds the channel at its limit and says so: the fader follows its answer.
    Fader1()->setValue(250);
    EXPECT_TRUE(testsupport::WaitFor([&] { return Fader1()->value() == 200; }, 5000)) << Fader1()->value();
    EXPECT_EQ(dmx::DMXOutput()->getDMXCh(0), 200);

    // A controller with show memory: the console's memory menu is open to it.
    EXPECT_TRUE(Form->findChild<QMenu*>("MemoryMI")->menuAction()->isEnabled());

    demo.reset();
    EXPECT_TRUE(Ended(pid));
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

TEST_F(Demo, ASimulatorThatCannotStartIsReportedWithItsPath) {
    programs::DemoSimulatorFile = [this] { return (Dir / "no-such-pxsim").string(); };
    try {
        programs::TDemoController demo;
        FAIL() << "started";
    } catch (const foundation::Exception& e) {
        EXPECT_NE(std::string(e.what()).find((Dir / "no-such-pxsim").string()), std::string::npos)
            << e.what();
    }
    // A program that runs but never says it listens is given up after its time and ended.
    const fs::path silent = Dir / "silent";
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 60\n";
    fs::permissions(silent, fs::perms::owner_all);
    programs::DemoSimulatorFile = [silent] { return silent.string(); };
    EXPECT_THROW(programs::TDemoController(), foundation::Exception);
}
