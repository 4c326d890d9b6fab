// The output devices window on virtual time and the in-memory network: the outputs it lists, what
// its buttons allow, activation (also automatic and by ID, a loop turn later), the registry's events
// and the discovery it switches on.
#include "ui/SearchDevs.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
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
#include "uiseams/Dialogs.h"

using namespace dmx;
using foundation::IPtr;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeDMXDelegate;
using testsupport::TFakeOutput;
using ui::TFormSearchDevs;

namespace {

// An output that has a name but no DMX interface, as a controller that cannot take DMX from the PC.
struct TNamedOnly {
    IPtr<IDMXNamedInterfaceDelegate> Root;
    IPtr<IDMXNamedInterface> Intf;
    explicit TNamedOnly(std::string name) {
        auto* d = foundation::Make<TFakeDMXDelegate>(std::move(name));
        Root = IPtr<IDMXNamedInterfaceDelegate>(d);
        Intf = NewDMXNamedInterface(d);
    }
};

class SearchDevsTest : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}}};
    std::vector<std::string> Errors;   // what reached the error boundary
    std::vector<std::string> Messages; // what was shown
    std::vector<std::string> Questions;
    bool Answer = false;
    std::unique_ptr<QWidget> Owner;
    std::unique_ptr<TFormSearchDevs> Form;
    int ActiveChanges = 0;
    std::optional<testsupport::TDeviceStack<testsupport::dsDMXOutputs | testsupport::dsArtNetOutputs |
                                            testsupport::dsWindowDiscovery>>
        Stack;

    SearchDevsTest() {
        Net.Addresses = {"127.0.0.1", "10.0.0.1"};
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        ui::AskYesNoWarning = [this](const std::string& t) {
            Questions.push_back(t);
            return Answer;
        };
        Stack.emplace();
    }
    ~SearchDevsTest() override {
        Form.reset();
        Owner.reset();
        Stack.reset();
        ui::AskYesNoWarning = nullptr;
        platform::SetExceptionHandler({});
    }

    void Open() {
        Owner = std::make_unique<QWidget>();
        Owner->setStyleSheet("QWidget { color: #102030; }");
        Form = std::make_unique<TFormSearchDevs>(Owner.get());
        Form->OnActiveDeviceChanged = [this](void* Sender) {
            EXPECT_EQ(Sender, Form.get());
            ++ActiveChanges;
        };
    }
    QStringList Items() const {
        QStringList r;
        for (int i = 0; i < Form->ListBox1->count(); ++i)
            r << Form->ListBox1->item(i)->text();
        return r;
    }
    void Select(const QString& text) {
        const auto found = Form->ListBox1->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        Form->ListBox1->setCurrentItem(found.first());
    }
    void Click(QPushButton* b) {
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The mDNS queries the window had sent so far, taken.
    int Queries() {
        int n = 0;
        for (const auto& s : Net.Take())
            n += s.ToAddress == "224.0.0.251" && s.ToPort == 5353;
        return n;
    }
    IDMXInterface* Active() { return DMXOutput()->GetActiveDMXInterface(); }
};

} // namespace

TEST_F(SearchDevsTest, LaidOutAsDesignedWithNothingSelected) {
    TFakeOutput a("A"), b("B");
    a.Intf->SetActive(true);
    Open();
    Form->show();
    EXPECT_EQ(Form->windowTitle(), "Output Devices");
    EXPECT_EQ(Form->size(), QSize(342, 262));
    EXPECT_EQ(Form->parent(), Owner.get());
    EXPECT_EQ(Form->styleSheet(), Owner->styleSheet());
    EXPECT_EQ(Form->Splitter1->handleWidth(), 5);
    EXPECT_EQ(Form->Splitter1->sizes().value(0), 161);
    EXPECT_EQ(Form->findChild<QLabel*>("Label1")->text(), "Devices");
    EXPECT_EQ(Form->findChild<QLabel*>("Label2")->text(), "Device Info");
    EXPECT_EQ(Form->RefreshButton->text(), "Refresh");
    EXPECT_TRUE(Form->RefreshButton->isEnabled());
    EXPECT_EQ(Form->RefreshTimer.GetInterval(), 5000);
    EXPECT_TRUE(Form->RefreshTimer.GetEnabled());
    // Fresh: the label does not yet follow the active output, even though one is active.
    EXPECT_EQ(Items(), (QStringList{"A", "B"}));
    EXPECT_EQ(Form->ListBox1->currentRow(), -1);
    EXPECT_FALSE(Form->ActivateButton->isEnabled());
    EXPECT_FALSE(Form->UpdateButton->isEnabled());
    EXPECT_TRUE(Form->ActiveDevLabel->isHidden());
    EXPECT_EQ(Form->ActiveDevLabel->text(), "Active Device: ");
    EXPECT_FALSE(Form->ActiveDevLabel->wordWrap());
    EXPECT_EQ(Form->ActiveDevice(), a.Intf.get());
}

TEST_F(SearchDevsTest, ActivatesTheSelectedOutputAndFollowsTheRegistry) {
    TFakeOutput a("A"), b("B");
    TNamedOnly named("Named");
    a.Intf->SetActive(true);
    Open();
    Form->show();
    struct TStep {
        const char* select;
        bool activate;
        const char* label; // empty: hidden
    };
    for (auto [select, activate, label] :
         {TStep{"A", false, "Active Device: A"}, TStep{"B", true, "Active Device: A"},
          TStep{"Named", false, "Active Device: A"}}) {
        SCOPED_TRACE(select);
        Select(select);
        EXPECT_EQ(Form->ActivateButton->isEnabled(), activate);
        EXPECT_FALSE(Form->ActiveDevLabel->isHidden());
        EXPECT_EQ(Form->ActiveDevLabel->text(), label);
        EXPECT_FALSE(Form->UpdateButton->isEnabled()); // no device behind these outputs
        EXPECT_EQ(Form->ListBox2->count(), 0);
    }
    Select("B");
    ActiveChanges = 0;
    Click(Form->ActivateButton);
    EXPECT_EQ(Active(), b.Intf.get());
    EXPECT_GE(ActiveChanges, 1);
    EXPECT_EQ(Form->ActiveDevLabel->text(), "Active Device: B");
    EXPECT_FALSE(Form->ActivateButton->isEnabled());

    // Changes made elsewhere reach the window too.
    b.Intf->SetActive(false);
    EXPECT_TRUE(Form->ActiveDevLabel->isHidden());
    EXPECT_TRUE(Form->ActivateButton->isEnabled());
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(SearchDevsTest, AnActivationThatFailsIsToldOnceAndLeavesNoneActive) {
    Net.PortsInUse = {6454};
    auto node = NewArtNetOutput("127.0.0.1");
    TFakeOutput other("Other");
    other.Intf->SetActive(true);
    Open();
    Select("Art-Net 127.0.0.1");
    Click(Form->ActivateButton);
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Active(), nullptr);
    EXPECT_TRUE(Form->ActiveDevLabel->isHidden());
    EXPECT_TRUE(Form->ActivateButton->isEnabled()); // the user may try again once the port is free
    Net.PortsInUse.clear();
    Click(Form->ActivateButton);
    EXPECT_EQ(Active(), Supports<IDMXInterface>(node).get());
    EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(SearchDevsTest, ItemsFollowAdditionsAndRemovalsButKeepTheirText) {
    Open();
    auto a = std::make_unique<TFakeOutput>("A");
    auto b = std::make_unique<TFakeOutput>("B");
    TFakeOutput c("type");
    auto gone = std::make_unique<TFakeOutput>("Gone");
    // Listed a loop turn after they registered, under the name they have by then (a discovered
    // controller is named by the report that follows its registration).
    c.Intf->SetName("C");
    gone.reset();
    EXPECT_EQ(Items(), QStringList{});
    Loop.Advance(0);
    EXPECT_EQ(Items(), (QStringList{"A", "B", "C"}));
    b->Intf->SetName("Renamed");
    EXPECT_EQ(Items(), (QStringList{"A", "B", "C"}));
    Select("B");
    b->Intf->SetActive(true);
    EXPECT_EQ(Form->ActiveDevLabel->text(), "Active Device: Renamed");
    // The active output goes: none active first, then its item.
    b.reset();
    EXPECT_EQ(Items(), (QStringList{"A", "C"}));
    EXPECT_EQ(Active(), nullptr);
    EXPECT_TRUE(Form->ActiveDevLabel->isHidden());
    a.reset();
    EXPECT_EQ(Items(), (QStringList{"C"}));
    Loop.Advance(0);
    EXPECT_EQ(Items(), (QStringList{"C"}));
}

TEST_F(SearchDevsTest, AutomaticActivationWaitsOneLoopTurnAndSkipsOutputsWithoutDMX) {
    Open();
    Form->SetAutoActivate(true);
    TNamedOnly named("PX-20E");
    auto a = std::make_unique<TFakeOutput>("A");
    // Not within the registry's report: the output's device has not been given its address yet.
    EXPECT_EQ(Active(), nullptr);
    Loop.Advance(0);
    EXPECT_EQ(Active(), a->Intf.get());
    TFakeOutput b("B");
    Loop.Advance(0);
    EXPECT_EQ(Active(), a->Intf.get()); // one is active already

    // An output that is gone by the next turn is not activated.
    a.reset();
    auto c = std::make_unique<TFakeOutput>("C");
    c.reset();
    Loop.Advance(0);
    EXPECT_EQ(Active(), nullptr);
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(SearchDevsTest, SwitchingAutomaticActivationOnAsksOnlyTheFirstOutput) {
    struct TCase {
        bool namedFirst;
        bool activeBefore;
        const char* expected; // the active output's name after the switch, "" for none
    };
    for (auto [namedFirst, activeBefore, expected] :
         {TCase{false, false, "A"}, TCase{true, false, ""}, TCase{false, true, "B"}}) {
        SCOPED_TRACE(testing::Message() << namedFirst << activeBefore);
        std::unique_ptr<TNamedOnly> named;
        if (namedFirst) named = std::make_unique<TNamedOnly>("PX-20E");
        TFakeOutput a("A"), b("B");
        if (activeBefore) b.Intf->SetActive(true);
        Open();
        Form->SetAutoActivate(true);
        EXPECT_EQ(Active() ? Active()->GetName() : "", expected);
        Form.reset();
        DMXOutput()->SetActiveDMXInterface(nullptr);
    }
}

TEST_F(SearchDevsTest, ActivatesByHardwareIDOrNameOnce) {
    TFakeOutput listed("Listed");
    Open();
    Form->ActivateWhenListed("Listed");
    Loop.Advance(0);
    EXPECT_EQ(Active(), listed.Intf.get());

    DMXOutput()->SetActiveDMXInterface(nullptr);
    Form->ActivateWhenListed("hw:Later"); // the fake outputs' hardware ID
    TFakeOutput other("Other");
    auto later = std::make_unique<TFakeOutput>("Later");
    Loop.Advance(0);
    EXPECT_EQ(Active(), later->Intf.get());
    // The chosen output that leaves on its own is awaited, and active again when it is back...
    later.reset();
    auto back = std::make_unique<TFakeOutput>("Later");
    Loop.Advance(0);
    EXPECT_EQ(Active(), back->Intf.get());
    // ...but the request is used once: after the user chose none, the same ID activates nothing.
    DMXOutput()->SetActiveDMXInterface(nullptr);
    back.reset();
    TFakeOutput again("Later");
    Loop.Advance(0);
    EXPECT_EQ(Active(), nullptr);
}

TEST_F(SearchDevsTest, SwitchesDiscoveryOnOncePerProcessAndAsksEveryFiveSeconds) {
    Open();
    auto* server = devices::QVServer();
    EXPECT_TRUE(server->GetActive());
    EXPECT_EQ(devices::TQV_Server::Medias().size(), 2u);
    auto* registry = devices::TDNSServices::Instance();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(Queries(), 3); // the server's switch-on, then the window's two discoveries
    Loop.Advance(4999);
    Queries(); // the querier's own sweeps of what is being searched
    Loop.Advance(1);
    EXPECT_EQ(Queries(), 1);
    QTest::mouseClick(Form->RefreshButton, Qt::LeftButton);
    EXPECT_EQ(Queries(), 1);

    // A second window finds both.
    TFormSearchDevs second(nullptr);
    EXPECT_EQ(devices::TDNSServices::Instance(), registry);
    EXPECT_EQ(devices::TQV_Server::Medias().size(), 2u);
    Loop.Advance(0);
    EXPECT_THAT(Messages, IsEmpty());
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(SearchDevsTest, DiscoveryThatCannotStartIsToldOnceAndTheRestWorks) {
    for (bool noAddress : {true, false}) {
        SCOPED_TRACE(noAddress ? "no IPv4 address" : "port 5353 taken");
        if (noAddress)
            Net.Addresses = {"127.0.0.1"};
        else
            Net.PortsInUse = {5353};
        TFakeOutput a("A");
        Open();
        Loop.Advance(0);
        EXPECT_THAT(Messages, ElementsAre(TFormSearchDevs::DiscoveryOffText));
        Loop.Advance(15000);
        EXPECT_EQ(Messages.size(), 1u);
        Select("A");
        Click(Form->ActivateButton);
        EXPECT_EQ(Active(), a.Intf.get());
        EXPECT_THAT(Errors, IsEmpty());
        Form.reset();
        DMXOutput()->SetActiveDMXInterface(nullptr);
        devices::TDNSServices::DestroyClass();
        devices::InstallQVServer(); // a new server without media, for a new registry
        Messages.clear();
        Net.Addresses = {"127.0.0.1", "10.0.0.1"};
        Net.PortsInUse.clear();
    }
}

// An older controller carries no output until its update: the window lists the device itself,
// shows what is known of it and offers its update, but never its activation.
TEST_F(SearchDevsTest, ADeviceWithoutAnOutputIsListedWithItsInformationAndUpdate) {
    TFakeOutput a("A");
    Open();
    devices::TDevInfo info;
    info.DevType = 18;
    info.Name = "PX-40";
    info.VAppCurrent = "4.1.8";
    IPtr<devices::IDevice> device(
        foundation::Make<devices::TDevice>(nullptr, info, foundation::NewMsgServer()));
    device->RefreshFromNetwork(
        {{"hard_addr", "00-1A-2B-3C-4D-5E"}, {"name", "Stage"}, {"dev_ver", "0.8.30"}, {"app_ver", "4.0.0"}});
    devices::QVServer()->AddDevice(device.get());
    EXPECT_THAT(Items(), ElementsAre("A", "Stage (PX-40)"));
    Select("Stage (PX-40)");
    QStringList lines;
    for (int i = 0; i < Form->ListBox2->count(); ++i)
        lines << Form->ListBox2->item(i)->text();
    EXPECT_THAT(lines,
                ElementsAre("Name: Stage", "Model: PX-40", "Group: ", "Serial Number: 00-1A-2B-3C-4D-5E",
                            "Firmware: 4.0.0", "Boot Loader: 30", "State: Not updated"));
    EXPECT_FALSE(Form->ActivateButton->isEnabled());
    Answer = true;
    Click(Form->UpdateButton);
    EXPECT_THAT(Questions, ElementsAre(TFormSearchDevs::UpdateQuestion));
    // This device has no Ethernet interface to be updated through: its Update said so.
    EXPECT_THAT(Messages, ElementsAre("The device MUST be updated through an Ethernet conection."));
    devices::QVServer()->RemoveDevice(device.get());
    EXPECT_THAT(Items(), ElementsAre("A"));
    EXPECT_EQ(Form->ListBox2->count(), 0);
}
