// The console's View menu: "Devices" opens the output devices window, whose activation the console
// binds to, and "Add Device by Address…" adds an Art-Net node or an OSC controller by hand.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "apps/console/AddDeviceForm.h"
#include "apps/console/MainForm.h"
#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMX.Delegate.sACN.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/FakeDMXDelegate.h"
#include "ui/SearchDevs.h"

using namespace dmx;
using console::ReadAddDeviceSpec;
using console::TAddDeviceSpec;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case runs the dialog's entries through ReadAddDeviceSpec, which gives either a spec or an
// error text, never both.
TEST(AddDeviceSpec, ChecksEveryEntry) {
    struct TCase {
        TAddDeviceSpec::TKind kind;
        int type;
        const char *address, *port, *subnet, *universe;
        bool ok;
    };
    const auto C = TAddDeviceSpec::OSCController, N = TAddDeviceSpec::ArtNetNode,
               S = TAddDeviceSpec::sACNUniverse;
    // C cases need a registered type (type ≥ 0) and a port from 1 to 65535; N cases take subnet
    // 0–4095 and universe 0–15; S cases take an empty or dotted-quad address and universe 1–63999.
    const TCase cases[] = {
        {C, 18, "192.168.1.30", "9000", "", "", true},
        {C, 5, "10.0.0.1", "65535", "x", "x", true}, // the node's fields are not read
        {C, 18, "192.168.1.300", "9000", "", "", false},
        {C, 18, "host.local", "9000", "", "", false},
        {C, 18, "10.0.0.1", "0", "", "", false},
        {C, 18, "10.0.0.1", "65536", "", "", false},
        {C, 18, "10.0.0.1", "9000x", "", "", false},
        {C, -1, "10.0.0.1", "9000", "", "", false}, // no type registered to choose
        {N, -1, "2.0.0.10", "", "0", "0", true},
        {N, -1, "2.255.255.255", "x", "4095", "15", true},
        {N, -1, "2.0.0.10", "", "4096", "0", false},
        {N, -1, "2.0.0.10", "", "0", "16", false},
        {N, -1, "2.0.0.10", "", "-1", "0", false},
        {N, -1, "2.0.0.10", "", "", "0", false},
        {N, -1, "010.0.0.1", "", "0", "0", false},
        {S, -1, "", "", "", "1", true}, // multicast
        {S, -1, "10.0.0.9", "", "", "63999", true},
        {S, -1, "", "", "", "0", false},
        {S, -1, "", "", "", "64000", false},
        {S, -1, "host", "", "", "1", false},
    };
    // The trace prints the entries, so a failing row in the table can be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.address << " " << c.port << " " << c.subnet << " " << c.universe);
        std::string error;
        auto spec = ReadAddDeviceSpec(c.kind, c.type, c.address, c.port, c.subnet, c.universe, error);
        EXPECT_EQ(bool(spec), c.ok);
        EXPECT_EQ(error.empty(), c.ok);
        // An accepted spec keeps the address exactly as typed, including the empty one for sACN
        // multicast.
        if (spec) {
            EXPECT_EQ(spec->Address, c.address);
        }
    }
    // sACN: priority 0 to 200, TTL 1 to 255.
    for (auto [priority, ttl, ok] : {std::tuple{"0", "1", true},
                                     {"200", "255", true},
                                     {"201", "1", false},
                                     {"-1", "1", false},
                                     {"100", "0", false},
                                     {"100", "256", false}}) {
        std::string error;
        // Universe "5" is valid, so only the priority and TTL arguments decide each outcome.
        auto spec = ReadAddDeviceSpec(S, -1, "", "", "", "5", error, priority, ttl);
        EXPECT_EQ(bool(spec), ok) << priority << " " << ttl;
        EXPECT_EQ(error.empty(), ok);
    }
}

namespace {

// The fixture routes reported exceptions into Errors and ShowMessage calls into Messages, so tests
// can tell a refused entry (a message) from a thrown failure (an error).
class DevicesMenu : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    std::vector<std::string> Messages, Errors;
    std::unique_ptr<console::TForm1> Form;

    // The handlers are set before the form exists, so anything the form reports while being built
    // is caught too.
    DevicesMenu() {
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        Form = std::make_unique<console::TForm1>();
        Form->show();
    }
    // The form goes first because it holds the added outputs; FinalizeDMXOutput runs only after
    // they are gone, and the exception handler is cleared last.
    ~DevicesMenu() override {
        Form.reset();
        FinalizeDMXOutput();
        platform::SetExceptionHandler({});
    }
    template <class T> T* Find(QWidget* in, const QString& name) {
        T* w = in->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QString Info() { return Find<QLabel>(Form.get(), "InfoLabel")->text(); }
    // Triggers the item and acts on the modal window it opens.
    template <class W> void WithModal(const QString& item, std::function<void(W*)> Act) {
        bool reached = false;
        // The action runs its window modally, so this timer only fires inside that nested loop; if
        // no modal window is found, the early ASSERT return leaves reached false and the check
        // after trigger fails.
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
            ASSERT_NE(w, nullptr);
            reached = true;
            Act(w);
        });
        // trigger() returns only once the modal window has closed, so Act has run by the time
        // reached is checked.
        Find<QAction>(Form.get(), item)->trigger();
        EXPECT_TRUE(reached);
    }
};

} // namespace

TEST_F(DevicesMenu, DevicesOpensTheWindowAndItsActivationBindsTheConsole) {
    testsupport::TFakeOutput a("A");
    Loop.Advance(0); // listed a loop turn after it registered
    auto* devices = Find<QAction>(Form.get(), "OutputMI");
    EXPECT_TRUE(devices->isEnabled());
    // The devices window is a child of the console, which is what lets its activation reach the
    // console's info label.
    EXPECT_EQ(Form->SearchDevs()->parent(), Form.get());
    WithModal<ui::TFormSearchDevs>("OutputMI", [](ui::TFormSearchDevs* w) {
        EXPECT_EQ(w->windowTitle(), "Output Devices");
        w->ListBox1->setCurrentRow(0);
        QTest::mouseClick(w->ActivateButton, Qt::LeftButton);
        w->close();
    });
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), a.Intf.get());
    EXPECT_EQ(Info(), "Active Device: A");
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(DevicesMenu, AddsAnArtNetNodeByAddressKeptUntilTheWindowGoes) {
    // KindBox index 1 selects an Art-Net node; index 0, the default, is the controller kind.
    auto fill = [](const char* address, const char* subnet, const char* universe) {
        return [=](console::TFormAddDevice* w) {
            EXPECT_EQ(w->KindBox->currentIndex(), 0); // controllers first
            w->KindBox->setCurrentIndex(1);
            w->AddressEdit->setText(address);
            w->SubnetEdit->setText(subnet);
            w->UniverseEdit->setText(universe);
            QTest::mouseClick(w->OkButton, Qt::LeftButton);
            // A refused entry shows a message and leaves the dialog open; rejecting it ends the
            // nested loop so trigger() can return.
            if (w->isVisible()) w->reject(); // refused: the dialog stayed open
        };
    };
    // Universe 16 is past 15, so this is refused with one message and nothing is added.
    WithModal<console::TFormAddDevice>("AddDeviceMI", fill("2.0.0.10", "0", "16"));
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);

    WithModal<console::TFormAddDevice>("AddDeviceMI", fill("127.0.0.1", "1", "2"));
    ASSERT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1);
    auto* node = DMXOutput()->getDMXInterface(0);
    EXPECT_EQ(node->GetName(), "Art-Net 127.0.0.1");
    auto artnet = Supports<IDMXArtNetInterfaceDelegate>(node);
    ASSERT_TRUE(artnet);
    EXPECT_EQ(artnet->getSubnet(), 1);
    EXPECT_EQ(artnet->getUniverse(), 2);
    // An added node is only registered, not activated.
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr); // listed, for the user to activate
    Loop.Advance(0);
    EXPECT_EQ(Form->SearchDevs()->ListBox1->count(), 1);
    artnet.reset();
    // Destroying the form removes the node it added, which is why artnet was released first: no
    // outside reference is left when the count drops to 0.
    Form.reset();
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
    EXPECT_THAT(Errors, IsEmpty());
}

// sACN is installed only in this test, so the kind at index 2 has a delegate to create.
TEST_F(DevicesMenu, AddsAnsACNUniverseByItsNumber) {
    InstallDMXsACN();
    WithModal<console::TFormAddDevice>("AddDeviceMI", [](console::TFormAddDevice* w) {
        w->KindBox->setCurrentIndex(2);
        w->sACNUniverseEdit->setText("12");
        w->PriorityEdit->setText("150");
        QTest::mouseClick(w->OkButton, Qt::LeftButton);
    });
    ASSERT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1);
    auto* universe = DMXOutput()->getDMXInterface(0);
    EXPECT_EQ(universe->GetName(), "sACN universe 12");
    auto sacn = Supports<IDMXsACNInterfaceDelegate>(universe);
    ASSERT_TRUE(sacn);
    EXPECT_EQ(sacn->getPriority(), 150);
    EXPECT_EQ(sacn->getDestIP(), ""); // no address: multicast
    // Activated, it sends to the universe's group.
    Supports<IDMXInterface>(universe)->SetActive(true);
    ASSERT_FALSE(Net.Sent.empty());
    EXPECT_EQ(Net.Sent.back().ToAddress, "239.255.0.12");
    sacn.reset();
    Form.reset();
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
    EXPECT_THAT(Errors, IsEmpty());
}

namespace {

// The console with the device server and the PX-series types, on the in-memory network.
class DevicesMenuControllers : public DevicesMenu {
protected:
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}}};
    // The output registry and Art-Net outputs are the console's own fixture's.
    std::optional<testsupport::TDeviceStack<testsupport::dsOSCOutputs | testsupport::dsLightDevices |
                                            testsupport::dsWindowDiscovery>>
        Stack;

    // The base fixture's form was built without the device stack; it is dropped and rebuilt after
    // Stack.emplace() so the new form sees the device server and the controller types.
    DevicesMenuControllers() {
        Form.reset();
        // Loopback and the adapter's address are the addresses the fake network treats as local.
        Net.Addresses = {"127.0.0.1", "10.0.0.1"};
        Stack.emplace();
        Form = std::make_unique<console::TForm1>();
        Form->show();
    }
    // The form is destroyed before the stack it binds to.
    ~DevicesMenuControllers() override {
        Form.reset();
        Stack.reset();
    }
    // Each add opens the dialog, checks that seven types are offered with PX-40 selected, fills in
    // the entries and clicks OK; the zero advance lets the window list the new device on the next
    // loop turn.
    void Add(const char* AType, const char* AAddress, const char* APort) {
        WithModal<console::TFormAddDevice>("AddDeviceMI", [=](console::TFormAddDevice* w) {
            EXPECT_EQ(w->TypeBox->count(), 7);
            EXPECT_EQ(w->TypeBox->currentText(), "PX-40"); // the default
            w->TypeBox->setCurrentText(AType);
            w->AddressEdit->setText(AAddress);
            w->PortEdit->setText(APort);
            QTest::mouseClick(w->OkButton, Qt::LeftButton);
        });
        Loop.Advance(0);
    }
};

} // namespace

// The first add registers a controller that is listed in the window but, like the Art-Net node, is
// not made active.
TEST_F(DevicesMenuControllers, AddsAControllerByAddressAndRefusesAnAddressInUse) {
    Add("PX-40 Plus", "10.0.0.60", "9000");
    auto* server = devices::QVServer();
    ASSERT_EQ(server->GetDevicesCount(), 1);
    // The type code is the one the server reports for the chosen "PX-40 Plus".
    EXPECT_EQ(server->getDevices(0)->DevType(), 28);
    EXPECT_EQ(server->getDevices(0)->GetName(), "PX-40 Plus 10.0.0.60");
    EXPECT_EQ(Form->SearchDevs()->ListBox1->item(0)->text(), "PX-40 Plus 10.0.0.60");
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);

    // A second controller on the same address, even with another type and port, is refused; the
    // refusal arrives as a thrown error in Errors, not as a dialog message, and the count stays 1.
    Add("PX-20R", "10.0.0.60", "9100");
    EXPECT_EQ(server->GetDevicesCount(), 1);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("already uses the address 10.0.0.60"), std::string::npos) << Errors[0];
}
