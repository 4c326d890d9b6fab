#include "lightdevices/PX10.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dmx/DMX.Delegate.USBEntek.h"
#include "dmx/DMXOutput.h"
#include "foundation/Exceptions.h"
#include "platform/testing/FakeUSB.h"
#include "platform/testing/VirtualLoop.h"
#include "usb/D2XXUnit.h"
#include "usb/USB.Watcher.h"

using namespace lightdevices;
using namespace dmx;
using ::testing::ElementsAre;

namespace {

// Start-up as the programs do it, on fakes: registry, USB layer, driver, model, watcher.
class PX10Test : public ::testing::Test {
protected:
    PX10Test() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXUSBEntekDelegate();
        devices::InstallUSB();
        platform::testing::InstallFakeD2XX(&Devices);
        devices::InstallD2XX();
        InstallPX10();
        DMXOutput()->OnInterfaceChange = [this](TDMXOutput*, IDMXNamedInterface* i, TDMXInterfaceEvent e) {
            Log.push_back((e == deAdded ? "added:" : "removed:") + i->GetName());
        };
    }
    ~PX10Test() override {
        devices::StopUSBWatcher();
        FinalizePX10();
        devices::FinalizeUSB();
        devices::FinalizeD2XX();
        platform::testing::InstallFakeD2XX(nullptr);
        if (DMXOutput()) DMXOutput()->OnInterfaceChange = nullptr;
        FinalizeDMXOutput();
    }
    // Frames reach the chip from the adapter's writer thread.
    void Flush(const std::string& serial) {
        if (auto* dev = dynamic_cast<devices::TFTD2XXDev*>(devices::TUSBHandler::getUSBDevicesSN(serial)))
            dev->Flush();
    }
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUSBBus Bus;
    std::map<std::string, platform::testing::TFakeFTDevice> Devices;
    std::vector<std::string> Log;
};

} // namespace

TEST_F(PX10Test, PluggingAnAdapterAddsAnOutputAndUnpluggingRemovesIt) {
    Devices["PRESENT1"];
    Devices["A6008XYZ"];
    Bus.Devices.push_back({1027, 24577, "PRESENT1"});
    devices::StartUSBWatcher(); // the adapter present at start
    Bus.Plug({1027, 24577, "A6008XYZ"});
    EXPECT_THAT(Log, ElementsAre("added:PX-10 (PRESENT1)", "added:PX-10 (A6008XYZ)"));

    IDMXNamedInterface* named = DMXOutput()->getDMXInterfaceHId("A6008XYZ");
    ASSERT_NE(named, nullptr);
    named->SetName("renamed"); // the name follows the adapter only
    EXPECT_EQ(named->GetName(), "PX-10 (A6008XYZ)");
    auto intf = foundation::Supports<IDMXInterface>(named);
    ASSERT_TRUE(intf);
    DMXOutput()->SetActiveDMXInterface(intf.get());
    intf.reset();
    Devices["A6008XYZ"].Writes.clear();
    DMXOutput()->setDMXCh(0, 42);
    Flush("A6008XYZ");
    ASSERT_EQ(Devices["A6008XYZ"].Writes.size(), 1u);
    EXPECT_EQ(Devices["A6008XYZ"].Writes[0][5], 42);
    EXPECT_EQ(Devices["A6008XYZ"].Baud, 500000u);

    Log.clear();
    Devices["A6008XYZ"].Present = false;
    Bus.Unplug({1027, 24577, "A6008XYZ"});
    EXPECT_THAT(Log, ElementsAre("removed:PX-10 (A6008XYZ)"));
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1);
    EXPECT_EQ(PX10Listener()->Count(), 1u);
}

TEST_F(PX10Test, AnAdapterThatCannotBeOpenedGetsNoOutput) {
    Devices["X"].FailOpens = 1000000;
    platform::ShowMessage = [](const std::string&) {};
    platform::testing::InstallFakeD2XX(&Devices, [this] { Loop.Advance(1000); });
    devices::TFTD2XX_DLL::Load();
    devices::StartUSBWatcher();
    Bus.Plug({1027, 24577, "X"});
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
    EXPECT_EQ(PX10Listener()->Count(), 0u);
}

// Something may still hold the output when its adapter is unplugged and the adapter's device
// object destroyed: using it then changes nothing and writes nowhere.
TEST_F(PX10Test, AnOutputHeldPastItsUnplugStaysSafeToUse) {
    Devices["A6008XYZ"];
    devices::StartUSBWatcher();
    Bus.Plug({1027, 24577, "A6008XYZ"});
    IPtr<IDMXInterface> held =
        foundation::Supports<IDMXInterface>(DMXOutput()->getDMXInterfaceHId("A6008XYZ"));
    ASSERT_TRUE(held);
    held->SetActive(true);
    Devices["A6008XYZ"].Writes.clear();

    Devices["A6008XYZ"].Present = false;
    Bus.Unplug({1027, 24577, "A6008XYZ"});
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
    EXPECT_EQ(PX10Listener()->Count(), 0u);

    held->setDMXCh(0, 42);
    held->SetBlackOut(true);
    held->SetAllFull();
    EXPECT_EQ(held->getDMXCh(0), 255); // the universe itself still answers
    EXPECT_EQ(foundation::Supports<IDMXNamedInterface>(held)->GetName(), "PX-10 (A6008XYZ)");
    EXPECT_TRUE(Devices["A6008XYZ"].Writes.empty());
    // Making it active again is refused: the registry would point at it when it is freed.
    EXPECT_THROW(held->SetActive(true), foundation::Exception);
    EXPECT_FALSE(held->GetActive());
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    held.reset();
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
}

// An adapter pulled and put back (same serial number) is the output the desk plays on again by
// itself, and the chip gets the universe the faders show, a fader moved meanwhile included.
TEST_F(PX10Test, AnActiveAdapterRepluggedIsActiveAgainWithTheDesksUniverse) {
    Devices["A6008XYZ"];
    devices::StartUSBWatcher();
    Bus.Plug({1027, 24577, "A6008XYZ"});
    DMXOutput()->SetActiveDMXInterface(
        foundation::Supports<IDMXInterface>(DMXOutput()->getDMXInterfaceHId("A6008XYZ")).get());
    DMXOutput()->setDMXCh(0, 200);
    DMXOutput()->SetDMXMaster(128);

    Devices["A6008XYZ"].Present = false;
    Bus.Unplug({1027, 24577, "A6008XYZ"});
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);
    EXPECT_EQ(DMXOutput()->GetWaitingFor(), "PX-10 (A6008XYZ)");
    DMXOutput()->setDMXCh(1, 100); // a fader moved while the adapter is out
    Loop.ProcessMessages();
    EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), nullptr);

    Devices["A6008XYZ"].Present = true;
    Devices["A6008XYZ"].Writes.clear();
    Bus.Plug({1027, 24577, "A6008XYZ"});
    Loop.ProcessMessages();
    IDMXInterface* active = DMXOutput()->GetActiveDMXInterface();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(foundation::Supports<IDMXNamedInterface>(active)->GetHardwareID(), "A6008XYZ");
    EXPECT_EQ(DMXOutput()->GetWaitingFor(), "");
    EXPECT_EQ(active->getDMXCh(0), 200);
    EXPECT_EQ(active->getDMXCh(1), 100);
    EXPECT_EQ(active->GetDMXMaster(), 128);
    Flush("A6008XYZ");
    const TBytes& frame = Devices["A6008XYZ"].LastWrite;
    ASSERT_EQ(frame.size(), 518u);
    EXPECT_EQ(frame[5], 100); // 200 scaled by the master kept while it was out
    EXPECT_EQ(frame[6], 50);
}

// Choosing another adapter, or none, while one is out ends the wait: put back, it stays listed
// and inactive, and the universe played meanwhile is not pushed onto it.
TEST_F(PX10Test, ChoosingAnotherAdapterOrNoneWhileOneIsOutEndsTheWait) {
    Devices["A6008XYZ"];
    Devices["B6008XYZ"];
    devices::StartUSBWatcher();
    Bus.Plug({1027, 24577, "B6008XYZ"});
    IDMXInterface* const b =
        foundation::Supports<IDMXInterface>(DMXOutput()->getDMXInterfaceHId("B6008XYZ")).get();
    for (IDMXInterface* const chosen : {b, static_cast<IDMXInterface*>(nullptr)}) {
        SCOPED_TRACE(chosen ? "another" : "none");
        Devices["A6008XYZ"].Present = true;
        Bus.Plug({1027, 24577, "A6008XYZ"});
        DMXOutput()->SetActiveDMXInterface(
            foundation::Supports<IDMXInterface>(DMXOutput()->getDMXInterfaceHId("A6008XYZ")).get());
        Devices["A6008XYZ"].Present = false;
        Bus.Unplug({1027, 24577, "A6008XYZ"});
        ASSERT_EQ(DMXOutput()->GetWaitingFor(), "PX-10 (A6008XYZ)");

        DMXOutput()->SetActiveDMXInterface(chosen);
        EXPECT_EQ(DMXOutput()->GetWaitingFor(), "");
        DMXOutput()->setDMXCh(0, 77); // to B, or nowhere

        Devices["A6008XYZ"].Present = true;
        Devices["A6008XYZ"].Writes.clear();
        Bus.Plug({1027, 24577, "A6008XYZ"});
        Loop.ProcessMessages();
        EXPECT_EQ(DMXOutput()->GetActiveDMXInterface(), chosen);
        IDMXNamedInterface* back = DMXOutput()->getDMXInterfaceHId("A6008XYZ");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(foundation::Supports<IDMXInterface>(back)->getDMXCh(0), 0);
        Flush("A6008XYZ");
        EXPECT_TRUE(Devices["A6008XYZ"].Writes.empty());

        Devices["A6008XYZ"].Present = false;
        Bus.Unplug({1027, 24577, "A6008XYZ"});
    }
    EXPECT_EQ(b->getDMXCh(0), 77);
    EXPECT_EQ(DMXOutput()->GetWaitingFor(), "");
}
