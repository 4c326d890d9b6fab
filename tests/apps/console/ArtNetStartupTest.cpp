/*
 * Tests that the console opens Art-Net output from a start-up spec, binds the window to it and
 * lets its faders and options dialog drive it, all on a virtual loop and an in-memory UDP network.
 * The spec parsers are checked first on their own. A shared fixture then builds the DMX registries
 * before the main window, keeps the opened output in Output, and tears them down in reverse. Each
 * test reads the sent packets from the fake network.
 */
#include "apps/common/ArtNetStartup.h"
#include "apps/common/sACNStartup.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "apps/console/MainForm.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMXOutput.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "ui/ArtNetOptions.h"

using namespace dmx;
using console::ParseArtNetSpec;

TEST(ArtNetSpec, AcceptsAnAddressWithOrWithoutSubnetAndUniverse) {
    auto a = ParseArtNetSpec("192.168.1.20");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Address, "192.168.1.20");
    EXPECT_EQ(a->Subnet, 0);
    EXPECT_EQ(a->Universe, 0);
    auto b = ParseArtNetSpec("10.0.0.255:53:7");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Subnet, 53);
    EXPECT_EQ(b->Universe, 7);
    for (const char* bad :
         {"", "node.local", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.-4", "1.2.3.4:1", "1.2.3.4:1:x",
          "1.2.3.4::", "1.2.3.4:1:2:3", " 1.2.3.4", "010.0.0.1", "10.0.0.01"})
        EXPECT_FALSE(ParseArtNetSpec(bad)) << bad;
}

// The universe runs from 1 to 63999 and the optional priority from 0 to 200 (default 100); a
// parsed spec never carries a destination, so DestIP stays empty.
TEST(sACNSpec, AcceptsAUniverseWithOrWithoutPriority) {
    auto a = console::ParsesACNSpec("1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Universe, 1);
    EXPECT_EQ(a->Priority, 100);
    EXPECT_EQ(a->DestIP, "");
    auto b = console::ParsesACNSpec("63999:0");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Universe, 63999);
    EXPECT_EQ(b->Priority, 0);
    EXPECT_EQ(console::ParsesACNSpec("7:200")->Priority, 200);
    for (const char* bad :
         {"", "0", "64000", "1:201", "1:-1", "-1", "1:", ":100", "1:100:3", "x", " 1", "1.5"})
        EXPECT_FALSE(console::ParsesACNSpec(bad)) << bad;
}

namespace {

// Every test gets a fresh virtual clock and fake network, so sent packets and timers are only
// those caused by the test itself.
class ConsoleArtNet : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    std::unique_ptr<console::TForm1> Form;
    IPtr<IDMXNamedInterfaceDelegate> Output;

    // The DMX registries are installed before the form is built so that the window finds them when
    // it binds at construction.
    ConsoleArtNet() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        Form = std::make_unique<console::TForm1>();
        Form->show();
    }
    // The form and the test's own reference to the output are released before FinalizeDMXOutput,
    // so the registry is torn down with nothing still holding its interfaces.
    ~ConsoleArtNet() override {
        Form.reset();
        Output.reset();
        FinalizeDMXOutput();
    }
    // A missing widget is reported by name, but null is still returned, so the caller's next use
    // fails at that line.
    template <class T> T* Find(const QString& name) {
        T* w = Form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QString Info() { return Find<QLabel>("InfoLabel")->text(); }
};

} // namespace

TEST_F(ConsoleArtNet, StartUpOutputBecomesActiveAndTheFadersDriveIt) {
    std::string error;
    Output = console::OpenArtNetOutput(*ParseArtNetSpec("127.0.0.1:1:2"), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Info(), "Active Device: Art-Net 127.0.0.1");
    EXPECT_EQ(DMXOutput()->getDMXInterfaceHId("127.0.0.1")->GetName(), "Art-Net 127.0.0.1");
    auto* artnetMI = Find<QAction>("ArtNetMI");
    EXPECT_TRUE(artnetMI->isEnabled());
    // On activation the node's master (255) moved the window's master fader.
    EXPECT_EQ(Find<QSlider>("MasterTrackBar")->value(), 255);

    // Take empties the record of sent packets, which here drops whatever activation sent, so the
    // next Take holds only what the fader caused.
    Net.Take();
    Find<QSlider>("TrackBar1")->setValue(200);
    auto sent = Net.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ToAddress, "127.0.0.1");
    EXPECT_EQ(sent[0].ToPort, 6454);
    // In Art-Net, byte 14 packs subnet and universe as one byte (1 and 2 give 0x12) and byte 18 is
    // the first DMX channel, here fader 1's 200.
    EXPECT_EQ(sent[0].Data[14], 0x12);
    EXPECT_EQ(sent[0].Data[18], 200);

    // "ArtNet Options" edits the active output's subnet and universe.
    QString shownSubnet;
    // trigger() runs the options dialog modally in a nested loop; this zero-delay timer fires
    // inside that loop, so it can read and edit the open dialog before clicking OK.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<ui::TFormArtNetOptions*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        shownSubnet = form->SubnetEdit->text();
        form->SubnetEdit->setText("3");
        form->UniverseEdit->setText("4");
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    });
    artnetMI->trigger();
    EXPECT_EQ(shownSubnet, "1");
    auto artnet = foundation::Supports<IDMXArtNetInterfaceDelegate>(Output);
    EXPECT_EQ(artnet->getSubnet(), 3);
    EXPECT_EQ(artnet->getUniverse(), 4);
    // After Take emptied the record, advancing 1.5 s of virtual time must yield exactly one
    // packet, now carrying subnet 3 and universe 4 as 0x34.
    Loop.Advance(1500);
    ASSERT_EQ(Net.Sent.size(), 1u);
    EXPECT_EQ(Net.Sent[0].Data[14], 0x34);
}

// Marking 6454, the Art-Net port, as taken makes the open fail; the error must name the port and
// the system's reason.
TEST_F(ConsoleArtNet, PortInUseIsReportedAndNothingIsLeftActive) {
    Net.PortsInUse.insert(6454);
    std::string error;
    Output = console::OpenArtNetOutput(*ParseArtNetSpec("127.0.0.1"), error);
    EXPECT_NE(error.find("6454"), std::string::npos) << error;
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    EXPECT_EQ(Info(), "No active DMX device");
    EXPECT_FALSE(Find<QAction>("ArtNetMI")->isEnabled());
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1); // still listed, for a later activation
}
