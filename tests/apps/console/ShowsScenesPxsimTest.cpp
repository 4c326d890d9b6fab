// The console's shows and scenes end to end: the real window on the Qt loop, the OSC show-memory
// output on real UDP sockets, and pxsim as the controller, all on loopback. Every port is chosen
// free at run time, since ctest runs tests side by side.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/common/QtParts.h"
#include "apps/console/MainForm.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/PxsimProcess.h"
#include "ui/AdvTrackBar.h"
#include "ui/RowColGrid.h"
#include "uiseams/Dialogs.h"
#include "uiseams/ErrorMessages.h"

using namespace dmx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::FreeUdpPort;
using testsupport::TPxsim;

namespace {

// A missing file gives an empty vector, which the size assertions then catch.
std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// pxsim's memory is a 100-byte shows table followed by 100 scene records of 524 bytes each, 52,500
// bytes in all. Scene s starts at 100 + s × 524.
constexpr size_t ShowsTable = 100, SceneRecord = 524;

// Reads four bytes little-endian; at + 3 must lie inside b. For example, 0F 0A 00 00 reads as
// 2575.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Each test gets its own pxsim, seeded and set to save its memory into a per-test folder. It also
// gets the real window and an active OSC output to that pxsim. The hooks for dialogs and messages
// are reset in TearDown.
class ConsoleOnPxsim : public ::testing::Test {
protected:
    platform::qt::TQtLoop Loop;
    apps::TModuleSet Modules;
    fs::path Dir;
    std::unique_ptr<TPxsim> Sim;
    std::unique_ptr<console::TForm1> Form;
    IPtr<IDMXNamedInterfaceDelegate> Output;
    std::vector<std::string> Shown;

    void SetUp() override {
        if (!fs::exists(PXSIM_PATH)) GTEST_SKIP() << "pxsim is not built: " << PXSIM_PATH;
        // The pid and the test's name keep parallel processes and sibling tests out of each
        // other's files.
        Dir = fs::temp_directory_path() / ("lumacue-pxsim-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        const std::string port = std::to_string(FreeUdpPort());
        Sim = std::make_unique<TPxsim>(std::vector<std::string>{PXSIM_PATH, "--listen", "127.0.0.1:" + port,
                                                                "--seed-memory", "3", "--save-memory",
                                                                (Dir / "pxsim.bin").string()});
        ASSERT_TRUE(Sim->Listening()) << "pxsim did not start";

        using namespace apps::parts;
        // The progress window goes after the sockets close and before the output registry.
        Modules.Start({PosixUdp(), OSCServerList(), DMXOutputs(), FreedProgressWindow(), OSCOutputs(),
                       OSCMethods(), OSCServers()});
        // Messages the window would show are collected here, so tests can count errors exactly.
        platform::ShowMessage = [this](const std::string& text) { Shown.push_back(text); };
        ui::InstallErrorMessages();
        Form = std::make_unique<console::TForm1>();
        Form->show();
        // The output listens on a second free port of its own.
        Output = NewOSCShowOutput("127.0.0.1", uint16_t(std::stoi(port)), FreeUdpPort());
        foundation::Supports<IDMXInterface>(Output)->SetActive(true);
        // The shows and scenes controls must be enabled once the output is active.
        ASSERT_TRUE(Find<QWidget>("ShowsScenesLayout")->isEnabled());
    }
    // The window goes first, then the active interface is cleared before the output is released.
    // After that come the modules and pxsim. The global hooks are set to stubs so that nothing
    // later calls lambdas that captured this fixture.
    void TearDown() override {
        Form.reset();
        if (auto* out = DMXOutput()) out->SetActiveDMXInterface(nullptr);
        Output.reset();
        Modules.Finalize();
        Sim.reset();
        platform::SetExceptionHandler(nullptr);
        platform::ShowMessage = [](const std::string&) {};
        ui::AskOkCancel = [](const std::string&) { return false; };
        ui::SaveFileDialog = ui::OpenFileDialog = [](const ui::TFileDialogOptions&) { return std::string(); };
        if (!Dir.empty()) fs::remove_all(Dir);
    }

    template <class T> T* Find(const QString& name) {
        T* w = Form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Null if the named widget is not a TButtonsGrid.
    ui::TButtonsGrid* Grid(const QString& name) {
        return dynamic_cast<ui::TButtonsGrid*>(Find<QWidget>(name));
    }
    ui::TTrackBar* Bar(const QString& name) { return dynamic_cast<ui::TTrackBar*>(Find<QWidget>(name)); }
    void Click(const QString& button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // n counts from 1, while getButtons counts from 0.
    void Press(const QString& grid, int n) {
        QTest::mouseClick(Grid(grid)->getButtons(n - 1), Qt::LeftButton);
    }
    QString Text(const QString& label) { return Find<QLabel>(label)->text(); }

    // Runs the loop until the condition holds or the limit passes; a ticking timer keeps the
    // in-place wait from sleeping past the limit.
    template <class F> bool WaitUntil(F cond, int limitMs = 5000) {
        // The result is the condition's last value, so a condition that turns true right at the
        // limit still passes.
        platform::TTimer tick(20);
        tick.OnTimer = [] {};
        tick.SetEnabled(true);
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!cond() && Clock::now() < end)
            platform::HandleMessage();
        return cond();
    }
    // Runs the loop for ms, since the condition never holds.
    void Settle(int ms) {
        WaitUntil([] { return false; }, ms);
    }
    std::vector<uint8_t> BackupThroughTheMenu(const fs::path& file) {
        // The save dialog is replaced so that the menu's backup writes to file. The result is the
        // file's bytes, which are empty if nothing was written.
        ui::SaveFileDialog = [file](const ui::TFileDialogOptions&) { return file.string(); };
        Find<QAction>("BackupMemoriMI")->trigger();
        return ReadFile(file);
    }
    // pxsim's memory as it writes it when it ends.
    std::vector<uint8_t> EndPxsim() {
        // pxsim writes its memory file only when it ends, so End must come before the read.
        Sim->End();
        return ReadFile(Dir / "pxsim.bin");
    }
};

} // namespace

// Show 1 is played. One scene must light, and then a different one, proving the grid follows
// playback. Live DMX controls are disabled during play, come back on Stop, and no message is
// shown.
TEST_F(ConsoleOnPxsim, APlayedShowMovesTheScenesGrid) {
    auto* scenes = Grid("FScenesGrid");
    Press("FShowsGrid", 1);
    Click("ShowPlayButton");
    ASSERT_TRUE(WaitUntil([&] { return scenes->GetButtonPressed() != -1; })) << "no scene of the show came";
    const int first = scenes->GetButtonPressed();
    ASSERT_TRUE(WaitUntil([&] {
        return scenes->GetButtonPressed() != first && scenes->GetButtonPressed() != -1;
    })) << "the grid did not follow the show";
    EXPECT_FALSE(Find<QWidget>("LiveDMXLayout")->isEnabled());
    Click("ShowStopButton");
    EXPECT_TRUE(Find<QWidget>("LiveDMXLayout")->isEnabled());
    EXPECT_TRUE(Shown.empty());
}

TEST_F(ConsoleOnPxsim, EditSetTimesAndRecordIntoTheController) {
    Find<QAction>("ModeMI")->trigger();
    Press("FShowsGrid", 2);
    // The controller opens the show's first scene and reports its times (the seeded 200 ms, 100 ms).
    ASSERT_TRUE(WaitUntil([&] { return Text("StandLabel") == "0.2" && Text("FadeLabel") == "0.1"; }))
        << Text("StandLabel").toStdString() << " " << Text("FadeLabel").toStdString();
    const int scene = Grid("FScenesGrid")->GetButtonPressed();
    ASSERT_GE(scene, 0);
    // The grid's index is 0-based, so show 2 reads as 1.
    EXPECT_EQ(Grid("FShowsGrid")->GetButtonPressed(), 1);

    auto* stand = Bar("StandTB");
    auto* fade = Bar("FadeTB");
    stand->setValue(stand->maximum() / 4); // as the user drags: 2575 ms
    // Lets the stand change go out before the fade drag.
    Settle(30);
    fade->setValue(fade->maximum() / 2); // 5050 ms
    ASSERT_TRUE(WaitUntil([&] { return Text("StandLabel") == "2.575" && Text("FadeLabel") == "5.05"; }))
        << Text("StandLabel").toStdString() << " " << Text("FadeLabel").toStdString();
    Click("RecButton");
    // Gives the record time to reach pxsim before it is ended.
    Settle(200);

    const auto memory = EndPxsim();
    ASSERT_EQ(memory.size(), ShowsTable + 100 * SceneRecord);
    // Scene 2 would start at 100 + 2 × 524 = 1148. Byte 0 of the record marks it used, and the
    // stand and fade times follow at +4 and +8.
    const size_t at = ShowsTable + size_t(scene) * SceneRecord;
    EXPECT_EQ(memory[at], 1) << "the scene is used";
    EXPECT_EQ(Le32(memory, at + 4), 2575u);
    EXPECT_EQ(Le32(memory, at + 8), 5050u);
    EXPECT_TRUE(Shown.empty());
}

TEST_F(ConsoleOnPxsim, ClearBackupAndRestoreThroughTheMenu) {
    // A folder that is not there: the error is shown once and the window goes on.
    BackupThroughTheMenu(Dir / "missing" / "backup.bin");
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_NE(Shown[0].find("Cannot create file"), std::string::npos) << Shown[0];

    const auto seeded = BackupThroughTheMenu(Dir / "seeded.bin");
    ASSERT_EQ(seeded.size(), ShowsTable + 100 * SceneRecord);
    // Byte 0 of the shows table is show 1's first scene.
    EXPECT_NE(seeded[0], 0) << "show 1 has a first scene";
    EXPECT_FALSE(ui::InProgress()) << "the progress window closed with the transfer";

    // Answers yes to the clear confirmation.
    ui::AskOkCancel = [](const std::string&) { return true; };
    Find<QAction>("ClearMemoryMI")->trigger();
    Settle(100);
    const auto cleared = BackupThroughTheMenu(Dir / "cleared.bin");
    ASSERT_EQ(cleared.size(), seeded.size());
    EXPECT_EQ(cleared[0], 0) << "the memory was cleared";

    ui::OpenFileDialog = [this](const ui::TFileDialogOptions&) { return (Dir / "seeded.bin").string(); };
    // Restoring seeded.bin must show no new message, and pxsim's final memory must equal the
    // seeded backup.
    Find<QAction>("RestoreMemoryMI")->trigger();
    EXPECT_EQ(Shown.size(), 1u);
    EXPECT_EQ(EndPxsim(), seeded) << "the controller holds the restored memory";
}

int main(int argc, char** argv) {
    platform::qt::TQtApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
