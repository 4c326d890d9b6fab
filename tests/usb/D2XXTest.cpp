/*
 * Exercises the D2XX adapter device class against a fake library, a virtual loop and a
 * TUSBHandler. Each test sets up fake devices keyed by serial and sends arrivals and removals
 * through the handler. It then checks three things: the calls the fake recorded, the messages the
 * user would have seen, and where the virtual clock stopped. The fixture sends
 * platform::ShowMessage into Messages. Start rebuilds the USB layer and installs the fake library,
 * or leaves it absent, before InstallD2XX. The destructor undoes this in reverse order, removing
 * the fake last.
 */
#include "usb/D2XXUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "usb/USB.Watcher.h"

#include "foundation/Exceptions.h"
#include "platform/Loop.h"
#include "platform/testing/FakeUSB.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeUSB.h"

using namespace devices;
using namespace testsupport;
using platform::testing::TFakeFTDevice;
using ::testing::ElementsAre;

namespace {

class D2XXTest : public ::testing::Test {
protected:
    D2XXTest() {
        // Messages are captured so tests can compare them with D2XXOpenFailedText or
        // D2XXMissingText, or check that none were shown.
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        // Every test begins with the library present; a test that wants it missing calls
        // Start(false) again.
        Start(true);
    }
    ~D2XXTest() override {
        FinalizeUSB();
        FinalizeD2XX();
        platform::testing::InstallFakeD2XX(nullptr);
    }
    // FinalizeUSB comes before InstallUSB so a second call, as in the missing-library test, starts
    // from an empty handler; a null device map stands for a missing library.
    void Start(bool withLibrary) {
        FinalizeUSB();
        InstallUSB();
        // Each failed open moves time on, so the opening deadline is reached without waiting.
        platform::testing::InstallFakeD2XX(withLibrary ? &Devices : nullptr, [this] { Loop.Advance(1000); });
        InstallD2XX();
    }
    // Null both when the serial has no device object and when the object is not a TFTD2XXDev.
    TFTD2XXDev* Dev(const std::string& serial) {
        return dynamic_cast<TFTD2XXDev*>(TUSBHandler::getUSBDevicesSN(serial));
    }
    platform::testing::TVirtualLoop Loop;
    // A std::map, so a bare Devices["S"] creates a default fake device; tests use that to make a
    // serial present.
    std::map<std::string, TFakeFTDevice> Devices;
    std::vector<std::string> Messages, Log;
    TUSBHandler Handler;
};

} // namespace

TEST_F(D2XXTest, OpensByItsSerialNumberWithTheDefaultLineSettings) {
    // Creating the entry is all the set-up a present device needs.
    Devices["A6008XYZ"];
    Handler.DeviceArrived(0x0403, 0x6001, "A6008XYZ");
    TFTD2XXDev* dev = Dev("A6008XYZ");
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->IsOpened());
    EXPECT_EQ(dev->FT_Handle(), Devices["A6008XYZ"].Handle);
    EXPECT_EQ(dev->FT_Description(), "FT232R USB UART");
    // The default line settings are checked as the exact calls the fake saw, in order.
    EXPECT_THAT(Devices["A6008XYZ"].Calls, ElementsAre("SetBaudRate(500000)", "SetFlowControl(0,17,19)",
                                                       "SetDataCharacteristics(8,2,0)"));
    EXPECT_EQ(TFTD2XX_DLL::GetFTDeviceCount(), 1);

    Devices["A6008XYZ"].Calls.clear();
    dev->SetFT_BaudRate(625000);
    dev->SetFT_BaudRate(625000); // unchanged: not applied again
    dev->SetFT_FlowDTR(true);
    dev->SetFT_FlowControl(platform::FT_FLOW_DTR_DSR);
    // The second identical baud rate adds no call, so the list holds five entries for four setter
    // calls.
    EXPECT_THAT(Devices["A6008XYZ"].Calls, ElementsAre("SetBaudRate(625000)", "SetFlowControl(0,17,19)",
                                                       "SetFlowControl(512,17,19)", "SetDtr", "ClrRts"));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(D2XXTest, PollingHandsQueuedBytesToTheReaderAndWritesGoOutWhole) {
    Devices["S"];
    Handler.DeviceArrived(0x0403, 0x6001, "S");
    TFTD2XXDev* dev = Dev("S");
    ASSERT_NE(dev, nullptr);
    TBytes got;
    dev->SetOnReadData([&](TUSBDevice*, const TBytes& data, int32_t& read) {
        got.insert(got.end(), data.begin(), data.end());
        // Consuming every offered byte leaves nothing to offer again, so each poll delivers only
        // newly queued bytes.
        read = int32_t(data.size());
    });
    Devices["S"].RxQueue = {1, 2, 3};
    EXPECT_EQ(dev->DataToReadCount(), 3);
    // One virtual millisecond is enough for a poll to take the queue; the second batch {4} is
    // appended, not repeated.
    Loop.Advance(1);
    EXPECT_EQ(got, (TBytes{1, 2, 3}));
    Devices["S"].RxQueue = {4};
    Loop.Advance(1);
    EXPECT_EQ(got, (TBytes{1, 2, 3, 4}));

    dev->WriteBytes({9, 8, 7});
    // The three bytes arrive as one write, not split.
    EXPECT_THAT(Devices["S"].Writes, ElementsAre(TBytes{9, 8, 7}));
}

TEST_F(D2XXTest, RemovalClosesTheHandleAndDestroysTheDevice) {
    Devices["S"];
    Handler.DeviceArrived(0x0403, 0x6001, "S");
    ASSERT_NE(Devices["S"].Handle, 0u);
    // The fake device is marked gone before the removal, as a real unplug would be, before the
    // handler sees it.
    Devices["S"].Present = false;
    Handler.DeviceRemoved(0x0403, 0x6001, "S");
    EXPECT_EQ(Devices["S"].Handle, 0u); // no handle left behind for a replug
    EXPECT_EQ(Dev("S"), nullptr);
    Devices["S"].Present = true;
    // A replug of the same serial gets a new device object.
    Handler.DeviceArrived(0x0403, 0x6001, "S");
    EXPECT_NE(Dev("S"), nullptr);
}

TEST_F(D2XXTest, ADeviceBusyBeyondTheOpeningTimeHasNoDeviceObjectButIsReported) {
    // Each failed open advances the clock 1000 ms (the fixture's hook), so 1000 failures outlast
    // the opening time.
    Devices["Busy"].FailOpens = 1000;
    auto l = NewLogListener(Log, "L");
    TUSBHandler::RegisterUSBListener(0x0403, 0x6001, l.get());
    Handler.DeviceArrived(0x0403, 0x6001, "Busy");
    EXPECT_THAT(Messages, ElementsAre(D2XXOpenFailedText));
    // The listener still hears the arrival, without the "+dev" suffix that appears where an object
    // exists.
    EXPECT_THAT(Log, ElementsAre("L:in:Busy"));
    EXPECT_GE(Loop.Now(), 5000);
    // The clock stops past the 5000 ms opening time but before 7000.
    EXPECT_LT(Loop.Now(), 7000);

    Devices["Late"].FailOpens = 2; // free again within the opening time
    Handler.DeviceArrived(0x0403, 0x6001, "Late");
    EXPECT_NE(Dev("Late"), nullptr);
    TUSBHandler::UnregisterUSBListener(l.get());
}

TEST_F(D2XXTest, AMissingLibraryLeavesTheProgramRunningWithoutDeviceObjects) {
    // Reinstalls the USB layer with no library behind D2XX.
    Start(false);
    auto l = NewLogListener(Log, "L");
    TUSBHandler::RegisterUSBListener(0x0403, 0x6001, l.get());
    Handler.DeviceArrived(0x0403, 0x6001, "A");
    Handler.DeviceArrived(0x0403, 0x6001, "B");
    EXPECT_THAT(Log, ElementsAre("L:in:A", "L:in:B"));
    EXPECT_EQ(Dev("A"), nullptr);
    EXPECT_LE(Messages.size(), 1u); // said at most once per run
    for (auto& m : Messages)
        EXPECT_EQ(m, D2XXMissingText);
    // A direct library call raises a foundation::Exception carrying the same text the user was
    // shown.
    try {
        TFTD2XX_DLL::GetFTDeviceCount();
        ADD_FAILURE() << "no error";
    } catch (const foundation::Exception& e) {
        EXPECT_STREQ(e.what(), D2XXMissingText);
    }
    TUSBHandler::UnregisterUSBListener(l.get());
}

// Without anything moving time on from outside, the opening waits in the loop between tries: a
// few tries over the 5 s, not a spinning core.
TEST_F(D2XXTest, OpeningPausesBetweenTries) {
    // Installed without the advance hook, so only the opening's own pauses move the virtual clock.
    platform::testing::InstallFakeD2XX(&Devices);
    TFTD2XX_DLL::Load();
    Devices["Busy"].FailOpens = 1000000;
    Handler.DeviceArrived(0x0403, 0x6001, "Busy");
    EXPECT_THAT(Messages, ElementsAre(D2XXOpenFailedText));
    EXPECT_GE(Loop.Now(), 5000);
    EXPECT_LE(Loop.Now(), 5000 + TFTD2XXDev::OpenRetryMs);
    // Tries are bounded by the 5000 ms divided by the pause, plus 2, so an opening that retried
    // without pausing would fail here.
    EXPECT_LE(Devices["Busy"].OpenTries, 5000 / TFTD2XXDev::OpenRetryMs + 2);

    const int64_t start = Loop.Now();
    Devices["Late"].FailOpens = 2;
    Handler.DeviceArrived(0x0403, 0x6001, "Late");
    EXPECT_NE(Dev("Late"), nullptr);
    EXPECT_EQ(Devices["Late"].OpenTries, 3);
    // Two failures then success: three tries with one pause between each pair, e.g. two pauses of
    // OpenRetryMs.
    EXPECT_EQ(Loop.Now() - start, 2 * TFTD2XXDev::OpenRetryMs);
}

// The watcher's events keep coming while an opening waits in the loop: they are handled after
// it, in the order they came, and none is lost.
TEST_F(D2XXTest, ArrivalsAndRemovalsDuringAnOpeningAreNotLost) {
    platform::testing::TFakeUSBBus bus;
    StartUSBWatcher();
    auto l = NewLogListener(Log, "L");
    TUSBHandler::RegisterUSBListener(0x0403, 0x6001, l.get());
    Devices["A"].FailOpens = 2;
    Devices["B"];
    // Queued on the loop, the unplug of A and the plug of B run while A's opening waits between
    // its two failed tries.
    platform::Post([&] {
        bus.Unplug({0x0403, 0x6001, "A"});
        bus.Plug({0x0403, 0x6001, "B"});
    });
    bus.Plug({0x0403, 0x6001, "A"});
    // A's arrival finishes with a device object before its removal is reported, then B's arrival
    // follows.
    EXPECT_THAT(Log, ElementsAre("L:in:A+dev", "L:out:A+dev", "L:in:B+dev"));
    EXPECT_EQ(Dev("A"), nullptr);
    EXPECT_EQ(Devices["A"].Handle, 0u);
    EXPECT_NE(Dev("B"), nullptr);
    EXPECT_TRUE(Messages.empty());
    TUSBHandler::UnregisterUSBListener(l.get());
    StopUSBWatcher();
}

// The chip takes its time over each frame; the caller never waits for it, and of the frames that
// came meanwhile only the newest is written.
TEST_F(D2XXTest, FramesAreWrittenOffTheCallersThreadNewestFirst) {
    Devices["S"];
    Handler.DeviceArrived(0x0403, 0x6001, "S");
    TFTD2XXDev* dev = Dev("S");
    ASSERT_NE(dev, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool inChip = false, release = false;
    std::thread::id writer;
    // The fake behind TFTD2XX_DLL::Lib is reached to hook each write.
    auto& lib = dynamic_cast<platform::testing::TFakeD2XX&>(TFTD2XX_DLL::Lib());
    // Blocks whichever thread writes until release is set, after recording its id and signalling
    // that a write has started.
    lib.BeforeWrite = [&] {
        std::unique_lock lock(m);
        writer = std::this_thread::get_id();
        inChip = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    const uint8_t f1[] = {1, 1}, f2[] = {2, 2}, f3[] = {3, 3};
    dev->WriteNewest(f1, 2);
    {
        std::unique_lock lock(m);
        // A 10 s bound turns a write that never starts into a failed assertion instead of a hung
        // test.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inChip; }));
    }
    dev->WriteNewest(f2, 2); // the chip is busy: these wait, and the newer replaces the older
    dev->WriteNewest(f3, 2);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Waits until the queued frame has been written before the writes are checked.
    dev->Flush();
    lib.BeforeWrite = nullptr;
    // Frame f2 was replaced by f3 while the chip was busy, so only two writes happened.
    EXPECT_THAT(Devices["S"].Writes, ElementsAre(TBytes{1, 1}, TBytes{3, 3}));
    EXPECT_NE(writer, std::this_thread::get_id());

    // A frame still waiting when the adapter closes goes out first.
    dev->WriteNewest(f2, 2);
    Handler.DeviceRemoved(0x0403, 0x6001, "S");
    // The removal writes the waiting frame before the handle is closed.
    EXPECT_EQ(Devices["S"].Writes.back(), (TBytes{2, 2}));
}
