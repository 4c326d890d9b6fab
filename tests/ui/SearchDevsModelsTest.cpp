// The output devices window on the light-device models, made by the type registry from discovery
// reports (and a PX-10 on the fake USB bus): one table of entries and states for "Activate",
// "Update" and the active-device label, the information lines, and the update question.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMX.Delegate.USBEntek.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX10.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUSB.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "ui/SearchDevs.h"
#include "uiseams/Dialogs.h"
#include "usb/D2XXUnit.h"
#include "usb/System.USB.h"
#include "usb/USB.Watcher.h"

using namespace dmx;
using devices::TDNSService;
using foundation::IPtr;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::TFormSearchDevs;

namespace {

// Which app version Report announces: the type's current one, "1.0.0", or "9.9.9".
enum TVersion { Current, Older, Newer };

class SearchDevsModels : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}}};
    platform::testing::TFakeUSBBus Bus;
    // Keyed by serial; PlugPX10 creates the entry before plugging the bus device so the fake D2XX
    // layer knows it.
    std::map<std::string, platform::testing::TFakeFTDevice> FT;
    // Errors come from the exception handler, Messages from ShowMessage, and Questions from
    // AskYesNoWarning, which answers with Answer.
    std::vector<std::string> Errors, Messages, Questions;
    bool Answer = false;
    std::unique_ptr<TFormSearchDevs> Form;
    // Held in an optional so it is built only after the fakes and hooks are in place, and torn
    // down at a chosen point in the destructor.
    std::optional<
        testsupport::TDeviceStack<testsupport::dsOutputsAndModels | testsupport::dsUSB | testsupport::dsD2XX |
                                  testsupport::dsPX10 | testsupport::dsWindowDiscovery>>
        Stack;

    // The hooks and the fake D2XX layer go in before the stack is built, and the window is made
    // before the USB watcher starts.
    SearchDevsModels() {
        Net.Addresses = {"127.0.0.1", "10.0.0.1"};
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        ui::AskYesNoWarning = [this](const std::string& t) {
            Questions.push_back(t);
            return Answer;
        };
        // Installed before Stack.emplace(), so the stack comes up on the fake D2XX layer.
        platform::testing::InstallFakeD2XX(&FT);
        Stack.emplace();
        InstallDMXUSBEntekDelegate();
        // A folder that does not exist, so an update that runs finds no files and ends with a
        // message.
        devices::FirmwareFolder = [] { return std::string("/nonexistent-firmware/"); };
        Form = std::make_unique<TFormSearchDevs>(nullptr);
        devices::StartUSBWatcher();
    }
    // The reverse of the constructor: the window goes first, then the watcher and the active
    // output, then the stack, then the fakes and hooks are restored.
    ~SearchDevsModels() override {
        Form.reset();
        devices::StopUSBWatcher();
        DMXOutput()->SetActiveDMXInterface(nullptr);
        Stack.reset();
        platform::testing::InstallFakeD2XX(nullptr);
        devices::FirmwareFolder = devices::ProgramFirmwareFolder;
        ui::AskYesNoWarning = nullptr;
        platform::SetExceptionHandler({});
    }

    // A controller of type ACode as discovery reports it; the window lists it a loop turn later.
    void Announce(int ACode, const std::string& AName, const std::string& AIP, TVersion AVersion) {
        // One loop turn follows the report, because the window lists a device only a turn after it
        // registers.
        Report(ACode, AName, AIP, AVersion);
        Loop.Advance(0);
    }
    // Static, and it does not turn the loop, so a test can check the state before the device is
    // listed.
    static void Report(int ACode, const std::string& AName, const std::string& AIP, TVersion AVersion) {
        devices::TDevInfo info;
        ASSERT_TRUE(devices::GetDeviceTypeInfo(devices::TQVDeviceType(ACode), info));
        // Older and Newer replace the type's current app version with one below or above it, which
        // decides whether Update is offered.
        std::string app = info.VAppCurrent;
        if (AVersion == Older) app = "1.0.0";
        if (AVersion == Newer) app = "9.9.9";
        // The text records are listed back in this order by the information lines, followed by
        // service_port and service_ip.
        TDNSService s(AName, "_osc._udp", "local", AName + ".local", 9000, AIP,
                      {{"devtype", std::to_string(ACode)},
                       {"hard_addr", "HW-" + AName},
                       {"name", AName},
                       {"dev_ver", "1.9.35"},
                       {"app_ver", app},
                       {"ip0", AIP + "|255.255.255.0|1"}});
        devices::TQVMediaEthernet::Current()->ServiceChanged(devices::saAdded, s);
    }
    void PlugPX10(const std::string& ASerial) {
        // operator[] default-constructs the fake FTDI device for this serial.
        FT[ASerial];
        Bus.Plug({1027, 24577, ASerial});
        Loop.Advance(0);
    }
    // The text must match exactly one list entry; otherwise the test stops here.
    void Select(const std::string& AText) {
        const auto found = Form->ListBox1->findItems(QString::fromStdString(AText), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << AText;
        Form->ListBox1->setCurrentItem(found.first());
    }
    // The output of that name from DMXOutput, queried for IDMXInterface; null if none exists.
    IDMXInterface* Output(const std::string& AName) {
        return Supports<IDMXInterface>(DMXOutput()->getDMXInterfaceN(AName)).get();
    }
    // The information lines shown for the selected entry.
    QStringList Info() const {
        QStringList r;
        for (int i = 0; i < Form->ListBox2->count(); ++i)
            r << Form->ListBox2->item(i)->text();
        return r;
    }
};

} // namespace

// Each case lists the device type, its version, which output was active before the selection, and
// whether Activate and Update should then be enabled.
TEST_F(SearchDevsModels, ButtonsAndLabelFollowTheSelectedEntryAndItsState) {
    struct TCase {
        int code; // 0: a PX-10 adapter
        TVersion version;
        const char* active; // the output active before the selection: "Sel", "Other" or "" (none)
        bool activate, update;
    };
    const TCase cases[] = {
        {18, Current, "", true, false},      {18, Current, "Sel", false, false}, // the active one selected
        {18, Current, "Other", true, false}, {18, Older, "", true, true},        // dsIsNotUpdated
        {18, Newer, "", true, false},                                            // dsIsSuperUpdated
        {28, Older, "Other", true, true},    {6, Older, "Sel", false, true},
        {7, Current, "", true, false},       {5, Older, "", false, true},   // a PX-20E has no DMX interface
        {5, Current, "Other", false, false}, {0, Current, "", true, false}, // a PX-10 belongs to no device
        {0, Current, "Sel", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code " << c.code << " version " << c.version << " active '" << c.active << "'");
        // Each case on fresh devices, at addresses of their own.
        const std::string suffix = std::to_string(++n);
        // A PX-10 is listed under its serial, e.g. "PX-10 (FTSEL11)" in the eleventh case.
        const std::string sel = c.code ? "Sel" + suffix : "PX-10 (FTSEL" + suffix + ")";
        const std::string other = "Other" + suffix;
        if (c.code)
            Announce(c.code, sel, "10.0.0." + std::to_string(10 + 2 * n), c.version);
        else
            PlugPX10("FTSEL" + suffix);
        Announce(18, other, "10.0.0." + std::to_string(11 + 2 * n), Current);
        ASSERT_NE(DMXOutput()->getDMXInterfaceN(sel), nullptr);
        if (std::string(c.active) == "Sel") Output(sel)->SetActive(true);
        if (std::string(c.active) == "Other") Output(other)->SetActive(true);
        Select(sel);
        EXPECT_EQ(Form->ActivateButton->isEnabled(), c.activate);
        EXPECT_EQ(Form->UpdateButton->isEnabled(), c.update);
        const std::string active = c.active;
        // The label is shown exactly when some output is active, whichever entry is selected.
        EXPECT_EQ(Form->ActiveDevLabel->isHidden(), active.empty());
        if (!active.empty()) {
            EXPECT_EQ(Form->ActiveDevLabel->text().toStdString(),
                      "Active Device: " + (active == "Sel" ? sel : other));
        }
        EXPECT_EQ(Info().isEmpty(), c.code == 0); // a PX-10 shows no information
        // The active output is cleared so the next case starts with none.
        DMXOutput()->SetActiveDMXInterface(nullptr);
    }
    EXPECT_THAT(Errors, IsEmpty());
}

// The strings appear as the report gave them, not sorted, followed by the service port and IP.
TEST_F(SearchDevsModels, ShowsTheAnnouncedStringsInOrder) {
    Announce(18, "Stage", "10.0.0.20", Current);
    Select("Stage");
    EXPECT_EQ(Info(), (QStringList{"devtype: 18", "hard_addr: HW-Stage", "name: Stage", "dev_ver: 1.9.35",
                                   "app_ver: 4.1.8", "ip0: 10.0.0.20|255.255.255.0|1", "service_port: 9000",
                                   "service_ip: 10.0.0.20"}));
}

// No is tried first, then Yes; the output is made active again on each pass because a Yes clears
// it.
TEST_F(SearchDevsModels, TheUpdateQuestionDecidesBetweenKeepingTheOutputAndUpdating) {
    Announce(18, "Old", "10.0.0.20", Older);
    IDMXInterface* old = Output("Old");
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        old->SetActive(true);
        Select("Old");
        Questions.clear();
        Messages.clear();
        Answer = yes;
        // A real click, so it goes through the button's signal.
        QTest::mouseClick(Form->UpdateButton, Qt::LeftButton);
        EXPECT_THAT(Questions, ElementsAre(TFormSearchDevs::UpdateQuestion));
        if (!yes) {
            EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), old);
            EXPECT_THAT(Messages, IsEmpty()); // no update ran
        } else {
            // After a Yes the output is no longer active, the label hides, and the selection stays
            // on the updated device.
            EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
            EXPECT_FALSE(Messages.empty()); // the update ran and said how it ended (no files here)
            EXPECT_TRUE(Form->ActiveDevLabel->isHidden());
            EXPECT_EQ(Form->ListBox1->currentItem()->text(), "Old");
        }
    }
    // Checked character for character, including the CR LF and the space before "Are".
    EXPECT_EQ(std::string(TFormSearchDevs::UpdateQuestion),
              "During the update process, don't disconnect neither the device nor the computer from the "
              "network.\r\nDon't turn off neither the device nor the computer.\r\n Are you sure?");

    // A device that is up to date is not asked about.
    Announce(18, "New", "10.0.0.21", Current);
    Select("New");
    Questions.clear();
    // Called directly; a current device raises no question.
    Form->UpdateButtonClick();
    EXPECT_THAT(Questions, IsEmpty());
    EXPECT_THAT(Errors, IsEmpty());
}

// The type 5 device is listed but, having no DMX interface, is not activated; activation waits for
// the next controller.
TEST_F(SearchDevsModels, AutomaticActivationSkipsAPX20EAndTakesTheNextController) {
    Form->SetAutoActivate(true);
    Announce(5, "Node", "10.0.0.30", Current);
    Loop.Advance(0);
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    // Report without a loop turn: the device is known but not yet listed, so nothing is active
    // yet.
    Report(18, "Stage", "10.0.0.31", Current);
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    // One loop turn later, once the device has its address: it is told where to report.
    Net.Take();
    Loop.Advance(0);
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), Output("Stage"));
    bool toDevice = false;
    // The device is told where to report by a send to its own address and service port 9000.
    for (const auto& s : Net.Take())
        toDevice |= s.ToAddress == "10.0.0.31" && s.ToPort == 9000;
    EXPECT_TRUE(toDevice);
    EXPECT_THAT(Errors, IsEmpty());
}

// A controller asked for by hardware address or name is found once its report has named it; its
// type name alone is not a name it is asked for by.
TEST_F(SearchDevsModels, AControllerAskedForIsActivatedByTheAddressOrNameItsReportGives) {
    devices::TDevInfo info;
    ASSERT_TRUE(devices::GetDeviceTypeInfo(devices::TQVDeviceType(18), info));
    struct TCase {
        const char* by; // "hard_addr", "name" or "type"
        bool active;
    };
    const TCase cases[] = {{"hard_addr", true}, {"name", true}, {"type", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.by);
        const std::string name = "Stage" + std::to_string(++n);
        const std::string by = c.by;
        // The key is the hardware address, the name, or the type name; only the first two lead to
        // activation.
        Form->ActivateWhenListed(by == "hard_addr" ? "HW-" + name : by == "name" ? name : info.Name);
        Report(18, name, "10.0.0." + std::to_string(60 + n), Current);
        Loop.Advance(0);
        EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), c.active ? Output(name) : nullptr);
        DMXOutput()->SetActiveDMXInterface(nullptr);
    }
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(SearchDevsModels, AVanishedControllerLosesItsItemAndTheActiveOutput) {
    Announce(18, "Stage", "10.0.0.40", Current);
    Output("Stage")->SetActive(true);
    Select("Stage");
    EXPECT_FALSE(Form->ActiveDevLabel->isHidden());
    // The removal carries only the hardware address, and that is enough for the window to drop the
    // entry.
    TDNSService s("Stage", "_osc._udp", "local", "Stage.local", 9000, "10.0.0.40",
                  {{"hard_addr", "HW-Stage"}});
    devices::TQVMediaEthernet::Current()->ServiceChanged(devices::saRemoved, s);
    EXPECT_EQ(Form->ListBox1->count(), 0);
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    EXPECT_TRUE(Form->ActiveDevLabel->isHidden());
    EXPECT_THAT(Errors, IsEmpty());
}

// The update runs the loop in place for minutes; the controller may leave meanwhile.
TEST_F(SearchDevsModels, AControllerThatLeavesDuringItsUpdateIsNotTouchedAfterwards) {
    Announce(18, "Old", "10.0.0.50", Older);
    Select("Old");
    Answer = true;
    // Every message of the update removes the device, so it leaves while the update is still
    // running.
    platform::ShowMessage = [this](const std::string& t) {
        Messages.push_back(t);
        TDNSService s("Old", "_osc._udp", "local", "Old.local", 9000, "10.0.0.50", {{"hard_addr", "HW-Old"}});
        devices::TQVMediaEthernet::Current()->ServiceChanged(devices::saRemoved, s);
    };
    QTest::mouseClick(Form->UpdateButton, Qt::LeftButton);
    EXPECT_FALSE(Messages.empty());
    EXPECT_EQ(Form->ListBox1->count(), 0);
    EXPECT_EQ(Form->ListBox2->count(), 0);
    // Update stays disabled once the device being updated is gone.
    EXPECT_FALSE(Form->UpdateButton->isEnabled());
    EXPECT_THAT(Errors, IsEmpty());
}

// The update runs the loop in place, and this window stays usable meanwhile: the device being
// updated can be neither activated nor updated again until it has ended.
TEST_F(SearchDevsModels, TheDeviceBeingUpdatedIsNeitherActivatedNorUpdatedAgain) {
    Announce(18, "Old", "10.0.0.52", Older);
    Select("Old");
    Answer = true;
    // Captured at the first message only; later messages return early.
    std::vector<bool> during; // Activate and Update enabled, at the first message of the update
    platform::ShowMessage = [this, &during](const std::string& t) {
        Messages.push_back(t);
        if (!during.empty()) return;
        during = {Form->ActivateButton->isEnabled(), Form->UpdateButton->isEnabled()};
        Questions.clear();
        // Both clicks and turning on auto-activation happen mid-update; none may act on the device
        // being updated, and no question may be asked.
        Form->ActivateButtonClick();
        Form->UpdateButtonClick();
        Form->SetAutoActivate(true); // would take the first output listed: this one
        EXPECT_THAT(Questions, IsEmpty());
    };
    QTest::mouseClick(Form->UpdateButton, Qt::LeftButton);
    EXPECT_THAT(during, ElementsAre(false, false));
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    // Activate is enabled again only after the update has ended.
    EXPECT_TRUE(Form->ActivateButton->isEnabled()); // once it has ended
    EXPECT_THAT(Errors, IsEmpty());
}
