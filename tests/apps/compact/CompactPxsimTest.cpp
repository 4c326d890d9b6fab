// The RGB program's window end to end, on Qt's loop in real time, against pxsim on a test host: the
// controller announced by DNS-SD becomes active without a click, PLAY plays the pressed show there
// and the play button follows the colour of its scenes, and Rec Scene leaves the scene in the
// controller's memory. Our side runs in a network namespace of its own (it sends multicast DNS
// queries from start-up); nothing leaves the two test hosts.
#include <QColorDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "apps/compact/MainForm.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/FormControls.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"
#include "ui/RowColGrid.h"

using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;

namespace {

constexpr size_t ShowsTable = 100, SceneRecord = 524, SceneData = 12;

class CompactOnPxsim : public ::testing::Test, protected testsupport::TFormControls {
protected:
    CompactOnPxsim() : TFormControls([this] { return static_cast<QWidget*>(Form.get()); }) {}
    void SetUp() override {
        if (!Us.Ok() || !Peer.Ok())
            GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        ASSERT_TRUE(testsupport::JoinByVeth(Us, "lcA", Net + "1/24", Peer, "lcB", Net + "2/24"));
        std::filesystem::create_directories(Dir);
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Errors.push_back(t); };
        Inside = std::make_unique<TNetNs::TEnter>(Us);
        Loop = std::make_unique<platform::qt::TQtLoop>();
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        Stack.emplace();
        Pxsim = std::make_unique<TChild>(
            "exec " + Peer.Exec(PXSIM_PATH " --listen " + Net +
                                "2:9000 --mdns stage --name Stage --verbose --seed-memory 3 "
                                "--report-playing --save-memory " +
                                (Dir / "memory.bin").string()),
            (Dir / "pxsim.log").string());
    }
    void TearDown() override {
        if (!Inside) return;
        Form.reset();
        Stack.reset();
        Loop.reset();
        Inside.reset();
        platform::SetExceptionHandler({});
        std::filesystem::remove_all(Dir);
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    bool PxsimGot(const std::string& AMessage) {
        return testsupport::WaitFor(
            [&] { return ReadFile(Dir / "pxsim.log").find(AMessage) != std::string::npos; }, 10000);
    }

    TNetNs Us{"lumacue-ca-" + std::to_string(::getpid())};
    TNetNs Peer{"lumacue-cb-" + std::to_string(::getpid())};
    const std::string Net = testsupport::TestNet();
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("lumacue-compact-" + std::to_string(::getpid()));
    std::unique_ptr<TNetNs::TEnter> Inside;
    std::unique_ptr<platform::qt::TQtLoop> Loop;
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsWindowDiscovery>>
        Stack;
    std::unique_ptr<compact::TForm1> Form;
    std::unique_ptr<TChild> Pxsim;
    std::vector<std::string> Errors;
};

} // namespace

TEST_F(CompactOnPxsim, TheAnnouncedControllerIsActiveByItselfPlaysTheShowAndRecordsTheScene) {
    Form = std::make_unique<compact::TForm1>(compact::TVariant::RGB, (Dir / "options.ini").string());
    Form->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Text("InfoLabel") == "Active Device: Stage"; }, 10000))
        << Text("InfoLabel").toStdString() << "\n"
        << ReadFile(Dir / "pxsim.log");

    // Show 3 holds scenes 7 to 9 of the seeded memory, each a grey wash on the first channels.
    Press("FPlayShowsGrid", 3);
    Click("ShowPlayButton");
    ASSERT_TRUE(PxsimGot("/dmx/play/show/scene i 7")) << ReadFile(Dir / "pxsim.log");
    auto* button = Grid("FPlayShowsGrid")->getButtons(2);
    auto painted = [&] {
        const QColor c = button->property("background").value<QColor>();
        return c != QColor(0x50, 0x50, 0x50) && c == Find<QColorDialog>("ColorPanel")->currentColor() &&
               c.red() == c.green() && c.green() == c.blue() && c.red() >= 48 && c.red() <= 56;
    };
    ASSERT_TRUE(testsupport::WaitFor(painted, 5000))
        << button->property("background").value<QColor>().name().toStdString();
    EXPECT_FALSE(Find<QTabWidget>("TabControl")->isTabEnabled(1));
    Click("ShowStopButton");
    ASSERT_TRUE(PxsimGot("/dmx/play/show/scene i 0"));

    // Recording: the first scene of show 2 (scene 4) opens, channel 1 moves, Rec Scene keeps it.
    Find<QTabWidget>("TabControl")->setCurrentIndex(1);
    Press("FRecordShowsGrid", 2);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Text("CurrentSceneLabel") == "4"; }, 5000))
        << Text("CurrentSceneLabel").toStdString();
    Find<QSlider>("TrackBar1")->setValue(123);
    ASSERT_TRUE(PxsimGot("/dmx/ch/1 f 123"));
    Click("RecSceneButton");
    ASSERT_TRUE(PxsimGot("/dmx/edit/rec"));
    testsupport::Pump(200);
    Pxsim.reset(); // pxsim writes its memory as it ends
    std::ifstream in(Dir / "memory.bin", std::ios::binary);
    const std::vector<uint8_t> memory{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(memory.size(), ShowsTable + 100 * SceneRecord);
    const size_t at = ShowsTable + 3 * SceneRecord;
    EXPECT_EQ(memory[at], 1) << "the scene is used";
    EXPECT_EQ(memory[at + SceneData], 123);
}
