// The console with its devices window end to end, on Qt's loop in real time, against pxsim on a
// test host: found by discovery, activated, driven with acknowledgements, gone when silent; and
// added by address when pxsim does not announce itself. Our side runs in a network namespace of
// its own (it sends multicast DNS queries from start-up); nothing leaves the two test hosts.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "apps/common/OSCStartup.h"
#include "apps/console/MainForm.h"
#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/DestWriter.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"
#include "ui/SearchDevs.h"
#include "uiseams/Dialogs.h"

using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;

namespace {

class DevicesOnPxsim : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Us.Ok() || !Peer.Ok())
            GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        ASSERT_TRUE(testsupport::JoinByVeth(Us, "lcA", Net + "1/24", Peer, "lcB", Net + "2/24"));
        std::filesystem::create_directories(Dir);
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        // Every socket of this thread (discovery, the transports) is opened on our test host.
        Inside = std::make_unique<TNetNs::TEnter>(Us);
        Loop = std::make_unique<platform::qt::TQtLoop>();
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        Stack.emplace();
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

    void StartPxsim(const std::string& AArgs) {
        Pxsim = std::make_unique<TChild>("exec " + Peer.Exec(PXSIM_PATH " --listen " + Net +
                                                             "2:9000 --name Stage "
                                                             "--verbose " +
                                                             AArgs),
                                         Log());
    }
    std::filesystem::path Log() const { return Dir / "pxsim.log"; }
    // pxsim's lines "in ADDRESS:PORT /path args" since From.
    bool PxsimGot(const std::string& AMessage, size_t From = 0) {
        return testsupport::WaitFor([&] { return ReadFile(Log()).find(AMessage, From) != std::string::npos; },
                                    10000);
    }
    // How many times pxsim received AMessage.
    int Heard(const std::string& AMessage) {
        std::istringstream lines(ReadFile(Log()));
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.rfind("in ", 0) == 0 && line.size() >= AMessage.size() &&
                 line.compare(line.size() - AMessage.size(), AMessage.size(), AMessage) == 0;
        return n;
    }
    QString Info() { return Form->findChild<QLabel*>("InfoLabel")->text(); }
    QSlider* Fader1() { return Form->findChild<QSlider*>("TrackBar1"); }
    ui::TFormSearchDevs* Devices() { return Form->SearchDevs(); }
    int ItemOf(const QString& AText) {
        const auto found = Devices()->ListBox1->findItems(AText, Qt::MatchExactly);
        return found.isEmpty() ? -1 : Devices()->ListBox1->row(found.first());
    }
    // Moves fader 1 and waits for pxsim to hear it and for its acknowledgement to come back.
    void MoveFader1(int AValue) {
        const size_t from = ReadFile(Log()).size();
        Fader1()->setValue(AValue);
        ASSERT_TRUE(PxsimGot("/dmx/ch/1 f " + std::to_string(AValue), from)) << ReadFile(Log());
        testsupport::Pump(500); // the acknowledgement, and anything (wrongly) sent back
    }

    TNetNs Us{"lumacue-da-" + std::to_string(::getpid())};
    TNetNs Peer{"lumacue-db-" + std::to_string(::getpid())};
    const std::string Net = testsupport::TestNet();
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("lumacue-devices-" + std::to_string(::getpid()));
    std::unique_ptr<TNetNs::TEnter> Inside;
    std::unique_ptr<platform::qt::TQtLoop> Loop;
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsWindowDiscovery>>
        Stack;
    std::unique_ptr<console::TForm1> Form;
    std::unique_ptr<TChild> Pxsim;
    std::vector<std::string> Errors, Messages;
};

} // namespace

TEST_F(DevicesOnPxsim, ADiscoveredControllerIsListedActivatedDrivenAndGoneWhenSilent) {
    // Wireshark's dissectors read what reaches the controller's host, independently of our codecs.
    const auto pcap = Dir / "peer.pcap";
    std::unique_ptr<TChild> capture;
    if (testsupport::HaveProgram("tshark")) {
        capture = std::make_unique<TChild>(
            "exec " + Peer.Exec("tshark -i lcB -f 'udp and src host " + Net + "1' -w " + pcap.string()),
            Dir / "tshark.log");
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return ReadFile(Dir / "tshark.log").find("Capture started") != std::string::npos; }, 20000))
            << ReadFile(Dir / "tshark.log");
    }
    StartPxsim("--mdns stage --clamp 0:200");
    Form = std::make_unique<console::TForm1>();
    Form->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return ItemOf("Stage") >= 0; }, 10000)) << ReadFile(Log());
    Devices()->ListBox1->setCurrentRow(ItemOf("Stage"));
    QStringList info;
    for (int i = 0; i < Devices()->ListBox2->count(); ++i)
        info << Devices()->ListBox2->item(i)->text();
    EXPECT_TRUE(info.contains("name: Stage")) << info.join(", ").toStdString();
    EXPECT_TRUE(info.contains("service_ip: " + QString::fromStdString(Net) + "2"))
        << info.join(", ").toStdString();
    EXPECT_TRUE(info.contains("service_port: 9000")) << info.join(", ").toStdString();

    QTest::mouseClick(Devices()->ActivateButton, Qt::LeftButton);
    EXPECT_EQ(Info(), "Active Device: Stage");
    EXPECT_EQ(Devices()->ActiveDevLabel->text(), "Active Device: Stage");
    ASSERT_TRUE(PxsimGot("/osc/add/UDP")) << ReadFile(Log());

    // Accepted as sent: the fader stays, and the acknowledgement is not sent back.
    MoveFader1(128);
    EXPECT_EQ(Fader1()->value(), 128);
    EXPECT_EQ(Heard("/dmx/ch/1 f 128"), 1) << ReadFile(Log());
    if (capture) {
        capture->Stop();
        const std::string queries = testsupport::Capture(
            "tshark -r " + pcap.string() +
            " -Y 'mdns && dns.flags.response == 0' -T fields -E separator=, -e dns.qry.name -e dns.qry.type"
            " -e dns.qry.class");
        EXPECT_NE(queries.find("_osc._udp.local,12,0x0001"), std::string::npos) << queries;
        const std::string bundles = testsupport::Capture(
            "tshark -r " + pcap.string() +
            " --enable-heuristic osc_udp -Y osc.bundle -T fields -E separator=, -e osc.message.header.path"
            " -e osc.message.float");
        EXPECT_NE(bundles.find("/dmx/ch/1,128"), std::string::npos) << bundles;
    }
    // Held at pxsim's limit: the fader moves to what the controller took.
    MoveFader1(250);
    EXPECT_TRUE(testsupport::WaitFor([&] { return Fader1()->value() == 200; }, 5000));

    // Silent: the controller leaves the list 15 to 18 s after its last answer, and the console
    // waits for it.
    Pxsim->Signal(SIGUSR1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return ItemOf("Stage") < 0; }, 25000));
    EXPECT_EQ(Info(), "Active Device: Stage (waiting)");
    EXPECT_EQ(dmx::DMXOutput()->GetActiveDMXInterface(), nullptr);
    Fader1()->setValue(77); // moved while it is away

    // Back: active again by itself within a discovery round, and the controller gets the desk's
    // whole universe, the fader moved meanwhile included.
    const size_t from = ReadFile(Log()).size();
    Pxsim->Signal(SIGUSR1);
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return dmx::DMXOutput()->GetActiveDMXInterface() != nullptr; }, 8000))
        << ReadFile(Log());
    EXPECT_EQ(Info(), "Active Device: Stage");
    ASSERT_TRUE(PxsimGot("/dmx/ch/1 f 77", from)) << ReadFile(Log());
    EXPECT_TRUE(PxsimGot("/dmx/ch/512 f 0", from)) << ReadFile(Log());
    testsupport::Pump(500);
    EXPECT_EQ(Fader1()->value(), 77);
}

TEST_F(DevicesOnPxsim, AControllerThatDoesNotAnnounceItselfIsAddedByAddress) {
    StartPxsim("--no-mdns");
    Form = std::make_unique<console::TForm1>();
    Form->show();
    testsupport::Pump(3500); // a discovery round: nothing to find
    EXPECT_EQ(Devices()->ListBox1->count(), 0);

    // As --osc ADDRESS:9000 does it (the dialog's own checks are tested without sockets).
    std::string error;
    auto device = console::OpenOSCController({Net + "2", 9000, "PX-40"}, *Devices(), error);
    ASSERT_TRUE(device) << error;
    const QString name = QString::fromStdString("PX-40 " + Net + "2");
    ASSERT_TRUE(testsupport::WaitFor([&] { return Info() == "Active Device: " + name; }, 5000))
        << Info().toStdString();
    EXPECT_GE(ItemOf(name), 0);
    ASSERT_TRUE(PxsimGot("/osc/add/UDP")) << ReadFile(Log());
    MoveFader1(77);
    EXPECT_EQ(Fader1()->value(), 77);
    // It stays: nothing discovers it, and nothing expires it.
    testsupport::Pump(4000);
    EXPECT_GE(ItemOf(name), 0);
}

// "Update" on a controller with older firmware: the question, the transfer of the three fixture
// images, the reboot, the success message, and the controller seen again with the new version.
TEST_F(DevicesOnPxsim, UpdateBringsAnOutdatedControllerUpToDate) {
    const auto firmware = Dir / "Firmware";
    std::filesystem::create_directories(firmware);
    auto write = [&](const std::string& AName, uint16_t AType) {
        testsupport::TDestImage img;
        img.TypeCode = AType;
        img.Records = {{0x00010000u, std::vector<uint8_t>(20, 0x5A)},
                       {0x00010020u, std::vector<uint8_t>(16, 0xA5)}};
        img.WriteTo((firmware / AName).string());
    };
    write("updater.dest", 8);
    write("updaterB.dest", 2);
    write("updater18_1.dest", 18); // pxsim is hardware 1
    const auto savedFolder = devices::FirmwareFolder;
    devices::FirmwareFolder = [firmware] { return firmware.string() + "/"; };
    std::vector<std::string> questions;
    ui::AskYesNoWarning = [&](const std::string& AText) {
        questions.push_back(AText);
        return true;
    };

    StartPxsim("--mdns stage --app-ver 4.1.2 --update-app-ver 4.1.8 --reboot-ms 1000");
    Form = std::make_unique<console::TForm1>();
    Form->show();
    ASSERT_TRUE(testsupport::WaitFor([&] { return ItemOf("Stage") >= 0; }, 10000)) << ReadFile(Log());
    Devices()->ListBox1->setCurrentRow(ItemOf("Stage"));
    ASSERT_TRUE(Devices()->UpdateButton->isEnabled());
    QTest::mouseClick(Devices()->UpdateButton, Qt::LeftButton);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_NE(std::find(Messages.begin(), Messages.end(), devices::UpdateSuccessText), Messages.end())
        << (Messages.empty() ? "no message" : Messages.back()) << "\n"
        << ReadFile(Log()).substr(0, 4000);
    // pxsim took the three images and restarted with the version of its own.
    for (const char* line : {"image 0 complete", "image 35 complete", "image 4 complete", "reboot", "up "})
        EXPECT_TRUE(PxsimGot(line)) << line;
    // Seen again after its reboot, up to date: nothing left to update.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            const int i = ItemOf("Stage");
            if (i < 0) return false;
            Devices()->ListBox1->setCurrentRow(i);
            return !Devices()->UpdateButton->isEnabled();
        },
        15000));
    devices::FirmwareFolder = savedFolder;
    ui::AskYesNoWarning = nullptr;
}
