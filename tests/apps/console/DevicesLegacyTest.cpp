// The console's devices window with the older controllers end to end, on Qt's loop in real time:
// our side in the PC namespace of the legacy test network (tests/support/LegacyTestNet.h), where
// pxsim plays a PX-40, a Strata MX and a controller of a type no class takes, and a second pxsim
// plays a PX-series controller announced by DNS-SD. The older controllers are listed beside the
// OSC output with their lines; a flood of forged Reply Discovers leaves the console answering,
// its output active and the legacy list at its cap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "apps/console/MainForm.h"
#include "devicelink/QVServer.h"
#include "devicelink/funcionesRed.h"
#include "devicelink/protocoloTarvex.h"
#include "devices/QV.Server.h"
#include "dmx/DMXOutput.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/LegacyTestNet.h"
#include "tests/support/WaitFor.h"
#include "ui/SearchDevs.h"

using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TLegacyTestNet;
using testsupport::TNetNs;

namespace {

// The PX-series controller, on an address of its own on link B.
const std::string OSCAddress = "10.31.2.9";

// A Reply Discover as a PX-40 would send it, from a controller that does not exist.
devicelink::TBytes ForgedReply(uint32_t ANumber) {
    devicelink::pkt_respuestaDiscover p;
    p.prot = devicelink::ProtocolMark;
    p.vProt = 9;
    p.orden = 3;
    p.cabeceraSize = 16;
    devicelink::IPStrToLongWord("10.31.1." + std::to_string(100 + ANumber % 100), p.dispIP);
    devicelink::IPStrToLongWord("255.255.255.0", p.SubnetMask);
    p.dispMAC = {
        0x02, 0xF0, uint8_t(ANumber >> 24), uint8_t(ANumber >> 16), uint8_t(ANumber >> 8), uint8_t(ANumber)};
    p.vBootloader = 14;
    p.vDisp = 4;
    p.dispType = 18;
    p.numConfig = 255;
    const std::string name = "Forged " + std::to_string(ANumber);
    std::copy(name.begin(), name.end(), p.info.begin());
    devicelink::TBytes b;
    p.SaveToStream(b, foundation::enBigEndian);
    return b;
}

class DevicesLegacy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Net.Ok()) GTEST_SKIP() << Net.Why();
        ASSERT_TRUE(Net.StartDevices(PXSIM_PATH)) << Net.DevicesOutput();
        ASSERT_TRUE(Net.AddDeviceAddress(OSCAddress + "/24", "dev-b"));
        Osc = std::make_unique<TChild>("exec " + Net.Device().Exec(PXSIM_PATH " --listen " + OSCAddress +
                                                                   ":9000 --mdns stage --name Stage "
                                                                   "--hard-addr 00-1A-2B-3C-4D-77 "
                                                                   "--clamp 0:200 --verbose"),
                                       OscLog().string());
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        // Every socket of this thread (both discoveries, the transports) is opened on the PC side.
        Inside = std::make_unique<TNetNs::TEnter>(Net.Pc());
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
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    std::filesystem::path OscLog() const { return Net.Dir() / "pxsim-osc.log"; }
    ui::TFormSearchDevs* Devices() { return Form->SearchDevs(); }
    QString Info() { return Form->findChild<QLabel*>("InfoLabel")->text(); }
    QSlider* Fader1() { return Form->findChild<QSlider*>("TrackBar1"); }
    int ItemOf(const QString& AText) {
        const auto found = Devices()->ListBox1->findItems(AText, Qt::MatchExactly);
        return found.isEmpty() ? -1 : Devices()->ListBox1->row(found.first());
    }
    // The items of older controllers: "NAME (MODEL)" with a model of theirs.
    int LegacyItems() {
        int n = 0;
        for (int i = 0; i < Devices()->ListBox1->count(); ++i) {
            const QString t = Devices()->ListBox1->item(i)->text();
            n += t.endsWith(" (PX-40)") || t.endsWith(" (Strata MX)");
        }
        return n;
    }
    QStringList LinesOf(const QString& AItem) {
        Devices()->ListBox1->setCurrentRow(ItemOf(AItem));
        QStringList lines;
        for (int i = 0; i < Devices()->ListBox2->count(); ++i)
            lines << Devices()->ListBox2->item(i)->text();
        return lines;
    }

    // The console up, the PX-series controller listed and made the active output.
    void StartConsoleWithActiveOutput() {
        Form = std::make_unique<console::TForm1>();
        Form->show();
        ASSERT_TRUE(testsupport::WaitFor([&] { return ItemOf("Stage") >= 0; }, 10000)) << ReadFile(OscLog());
        Devices()->ListBox1->setCurrentRow(ItemOf("Stage"));
        QTest::mouseClick(Devices()->ActivateButton, Qt::LeftButton);
        ASSERT_EQ(Info(), "Active Device: Stage");
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return ReadFile(OscLog()).find("/osc/add/UDP") != std::string::npos; }, 5000))
            << ReadFile(OscLog());
    }

    // Moves fader 1, waits for pxsim to hear it and for the fader to rest where pxsim's answer
    // put it (pxsim holds the channel at 200 at most).
    void MoveFader1(int AValue, int AHeld) {
        const size_t from = ReadFile(OscLog()).size();
        Fader1()->setValue(AValue);
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                return ReadFile(OscLog()).find("/dmx/ch/1 f " + std::to_string(AValue), from) !=
                       std::string::npos;
            },
            5000))
            << ReadFile(OscLog()).substr(from, 4000);
        EXPECT_TRUE(testsupport::WaitFor([&] { return Fader1()->value() == AHeld; }, 5000))
            << Fader1()->value();
    }

    TLegacyTestNet Net;
    std::unique_ptr<TChild> Osc; // before the network goes
    std::unique_ptr<TNetNs::TEnter> Inside;
    std::unique_ptr<platform::qt::TQtLoop> Loop;
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsWindowDiscovery |
                                            testsupport::dsLegacyDiscovery>>
        Stack;
    std::unique_ptr<console::TForm1> Form;
    std::vector<std::string> Errors, Messages;
};

} // namespace

TEST_F(DevicesLegacy, OlderControllersAreListedBesideTheOSCOutputWithTheirLines) {
    // tshark sees the unknown controller answer, so that its absence from the list is the
    // console's doing.
    auto unknownReplies = Net.Capture(TLegacyTestNet::LinkA, "udp and src host 10.31.1.3");
    StartConsoleWithActiveOutput();
    const QString px40 = "Stage left (PX-40)", strata = "Front (Strata MX)";
    ASSERT_TRUE(testsupport::WaitFor([&] { return ItemOf(px40) >= 0 && ItemOf(strata) >= 0; }, 10000))
        << Net.DevicesOutput();
    if (unknownReplies->Ok()) {
        EXPECT_TRUE(unknownReplies->WaitFor(1)) << unknownReplies->Log();
    }
    testsupport::Pump(500); // the unknown controller's reply has been taken, or dropped
    EXPECT_EQ(Devices()->ListBox1->count(), 3);
    for (int i = 0; i < Devices()->ListBox1->count(); ++i)
        EXPECT_FALSE(Devices()->ListBox1->item(i)->text().startsWith("Mystery"));
    ASSERT_NE(devicelink::TarvexServer(), nullptr);
    EXPECT_EQ(devicelink::TarvexServer()->DevicesCount(), 2);

    // As View > "Devices" shows them: the lines of each, and "Update" for the one whose firmware is
    // older than this program's (vdisp 1 against 4), not for the Strata MX (14, the latest).
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<ui::TFormSearchDevs*>(QApplication::activeModalWidget());
        EXPECT_EQ(w, Devices());
        if (w != Devices()) {
            Devices()->close();
            return;
        }
        shown = true;
        EXPECT_EQ(LinesOf(px40), (QStringList{"Name: Stage left", "Model: PX-40", "Group: Truss",
                                              "Serial Number: 00-1A-2B-3C-4D-01", "Firmware: 1.0.0",
                                              "Boot Loader: 14", "State: Not updated"}));
        EXPECT_TRUE(w->UpdateButton->isEnabled());
        EXPECT_FALSE(w->ActivateButton->isEnabled()); // no DMX role
        EXPECT_EQ(LinesOf(strata), (QStringList{"Name: Front", "Model: Strata MX", "Group: Floor",
                                                "Serial Number: 00-1A-2B-3C-4D-02", "Firmware: 14.0.0",
                                                "Boot Loader: 14", "State: Connected"}));
        EXPECT_FALSE(w->UpdateButton->isEnabled());
        // The PX-series output is still the active one, its lines its own.
        EXPECT_TRUE(LinesOf("Stage").contains("service_ip: " + QString::fromStdString(OSCAddress)));
        EXPECT_EQ(w->ActiveDevLabel->text(), "Active Device: Stage");
        w->close();
    });
    Form->findChild<QAction*>("OutputMI")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Info(), "Active Device: Stage");
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

TEST_F(DevicesLegacy, AFloodOfForgedRepliesLeavesTheConsoleAnsweringAndTheListCapped) {
    StartConsoleWithActiveOutput();
    ASSERT_TRUE(testsupport::WaitFor([&] { return LegacyItems() == 2; }, 10000)) << Net.DevicesOutput();
    MoveFader1(250, 200);
    auto* server = devicelink::TarvexServer();
    ASSERT_NE(server, nullptr);
    auto* ethernet = dynamic_cast<devicelink::TQVMEthernetServer*>(server->MediaServers().getMediaServers(0));
    ASSERT_NE(ethernet, nullptr);
    const uint16_t portA = ethernet->PortOf(TLegacyTestNet::PcAddressA);
    const uint16_t portB = ethernet->PortOf(TLegacyTestNet::PcAddressB);
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);

    // 10 000 replies with new MACs from the device namespace to both discovery sockets in about
    // two seconds, while the console's loop runs.
    std::atomic<int> sent{0};
    std::atomic<bool> failed{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread flooder([&] {
        try {
            TNetNs::TEnter in(Net.Device());
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) throw std::runtime_error("socket");
            sockaddr_in to[2]{};
            const std::pair<const char*, uint16_t> targets[2] = {{TLegacyTestNet::PcAddressA, portA},
                                                                 {TLegacyTestNet::PcAddressB, portB}};
            for (int t = 0; t < 2; ++t) {
                to[t].sin_family = AF_INET;
                to[t].sin_port = htons(targets[t].second);
                ::inet_pton(AF_INET, targets[t].first, &to[t].sin_addr);
            }
            for (uint32_t i = 0; i < 10000; ++i) {
                const auto bytes = ForgedReply(i);
                if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to[i % 2]),
                             sizeof(to[0])) == ssize_t(bytes.size()))
                    ++sent;
                if (i % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(fd);
        } catch (...) {
            failed = true;
        }
    });
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        flooder.join();
        done = true;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return done.load(); }, 20000));
    watcher.join();
    const double floodS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(failed);
    EXPECT_EQ(sent, 10000);
    ASSERT_TRUE(testsupport::WaitFor([&] { return server->WaitingReplies() == 0; }, 10000))
        << server->WaitingReplies();
    testsupport::Pump(200);

    // Capped: the server keeps 256 older controllers, the two real ones among them, and the window
    // lists no more than the device server does.
    EXPECT_EQ(server->DevicesCount(), devicelink::TTarvexServer::MaxDevices);
    EXPECT_NE(server->getDeviceByPhyAddr("00-1A-2B-3C-4D-01"), nullptr);
    EXPECT_NE(server->getDeviceByPhyAddr("00-1A-2B-3C-4D-02"), nullptr);
    EXPECT_GE(ItemOf("Stage left (PX-40)"), 0);
    EXPECT_GE(ItemOf("Front (Strata MX)"), 0);
    EXPECT_LE(LegacyItems(), devicelink::TTarvexServer::MaxDevices);
    EXPECT_LE(devices::QVServer()->GetDevicesCount(), devices::MaxListedDevices);
    EXPECT_EQ(LegacyItems() + 1, devices::QVServer()->GetDevicesCount()); // the PX-series one

    // Still answering, with the same active output.
    EXPECT_EQ(Info(), "Active Device: Stage");
    EXPECT_NE(dmx::DMXOutput()->GetActiveDMXInterface(), nullptr);
    MoveFader1(10, 10);
    MoveFader1(240, 200);
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    std::printf("flood of 10000 sent in %.2f s; %d legacy items listed\n", floodS, LegacyItems());
}
