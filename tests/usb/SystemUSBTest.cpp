/*
 * Tests the generic USB handler, with TTestUSBDev as the device class and a virtual loop for the
 * clock. It covers arrivals and removals grouped by VID/PID pair, listener reports and the order
 * they come in, and opening devices once a class is registered. It also covers the read buffer
 * offered to readers, the platform watcher over a fake bus, and decoding of Windows device
 * interface names. The fixture points TTestUSBDev's static Log at its own vector, so device hooks
 * and destructions land in one sequence with listener reports. Teardown finalizes USB before
 * clearing that pointer, so destructions during finalizing are still logged.
 */
#include "usb/System.USB.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/FakeUSB.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeUSB.h"
#include "usb/USB.Watcher.h"

using namespace devices;
using namespace testsupport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr uint16_t VID = 0x1234, PID = 0x0001;

class USBTest : public ::testing::Test {
protected:
    USBTest() {
        InstallUSB();
        // Static, so it is reset for every test; one test sets it false.
        TTestUSBDev::OpensOK = true;
        TTestUSBDev::Log = &Log;
    }
    ~USBTest() override {
        FinalizeUSB();
        TTestUSBDev::Log = nullptr;
    }
    platform::testing::TVirtualLoop Loop;
    std::vector<std::string> Log;
    TUSBHandler Handler;
};

} // namespace

TEST(USBInterfaceName, DecodesTheWindowsDeviceInterfaceName) {
    auto id = DecodeUSBInterfaceName(
        R"(\\?\USB#VID_0403&PID_6001#A6008XYZ#{A5DCBF10-6530-11D2-901F-00C04FB951ED})");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->VID, 0x0403);
    EXPECT_EQ(id->PID, 0x6001);
    EXPECT_EQ(id->SerialNumber, "A6008XYZ");
    // Rejected forms, in order: no trailing GUID part, a non-hex digit in the VID, no PID, empty
    // text, separators only, and PID before VID.
    for (const char* bad : {R"(\\?\USB#VID_0403&PID_6001#A6008XYZ)", R"(\\?\USB#VID_04G3&PID_6001#S#{x})",
                            R"(\\?\USB#VID_0403#S#{x})", "", "###", R"(\\?\USB#PID_0403&VID_6001#S#{x})"})
        EXPECT_FALSE(DecodeUSBInterfaceName(bad)) << bad;
}

TEST_F(USBTest, ARegisteredListenerHearsTheKnownDevicesOnce) {
    Handler.DeviceArrived(VID, PID, "B");
    Handler.DeviceArrived(VID, PID, "A");
    auto l = NewLogListener(Log, "L");
    TUSBHandler::RegisterUSBListener(VID, PID, l.get());
    TUSBHandler::RegisterUSBListener(VID, PID, l.get());
    // The known devices come A before B although B arrived first, and the second registration adds
    // no reports.
    EXPECT_THAT(Log, ElementsAre("L:in:A", "L:in:B"));
    TUSBHandler::UnregisterUSBListener(l.get());
}

TEST_F(USBTest, ArrivalWithoutAClassIsRecordedAndReportedNewestListenerFirst) {
    auto first = NewLogListener(Log, "first"), second = NewLogListener(Log, "second");
    TUSBHandler::RegisterUSBListener(VID, PID, first.get());
    TUSBHandler::RegisterUSBListener(VID, PID, second.get());
    Handler.DeviceArrived(VID, PID, "S1");
    // The newest registered listener hears first.
    EXPECT_THAT(Log, ElementsAre("second:in:S1", "first:in:S1"));
    EXPECT_EQ(TUSBHandler::getUSBDevicesSN("S1"), nullptr);
    // With no device class the arrival leaves no object, but its info is kept under the pair.
    EXPECT_EQ(TUSBHandler::Pairs().at(TUSBPair{VID, PID}).DevicesInfo.count("S1"), 1u);

    // Registering the class now opens the device already known.
    TUSBHandler::RegisterUSBDeviceClass(USBDeviceClassOf<TTestUSBDev>());
    TUSBDevice* dev = TUSBHandler::getUSBDevicesSN("S1");
    ASSERT_NE(dev, nullptr);
    // Index 0 is the only device object, and index 1 past the end gives null.
    EXPECT_EQ(TUSBHandler::getUSBDevices(0), dev);
    EXPECT_EQ(TUSBHandler::getUSBDevices(1), nullptr);

    Log.clear();
    Handler.DeviceRemoved(VID, PID, "S1");
    // Removal runs the device's hook, tells listeners newest first, and destroys the object last.
    EXPECT_THAT(Log, ElementsAre("hook:S1", "second:out:S1+dev", "first:out:S1+dev", "destroyed:S1"));
    Handler.DeviceRemoved(VID, PID, "S1"); // unknown now: nothing
    EXPECT_EQ(Log.size(), 4u);
    TUSBHandler::UnregisterUSBListener(first.get());
    TUSBHandler::UnregisterUSBListener(second.get());
    // Once its listeners are gone and no device remains, the pair itself is removed.
    EXPECT_THAT(TUSBHandler::Pairs(), IsEmpty());
}

TEST_F(USBTest, TheLastDeviceOfAnUnwatchedPairTakesThePairWithIt) {
    Handler.DeviceArrived(0x1111, 0x2222, "X");
    EXPECT_EQ(TUSBHandler::Pairs().size(), 1u);
    // A pair with no listeners is dropped with its last device.
    Handler.DeviceRemoved(0x1111, 0x2222, "X");
    EXPECT_THAT(TUSBHandler::Pairs(), IsEmpty());
}

TEST_F(USBTest, ADeviceThatDoesNotOpenGetsNoDeviceObject) {
    TUSBHandler::RegisterUSBDeviceClass(USBDeviceClassOf<TTestUSBDev>());
    TTestUSBDev::OpensOK = false;
    Handler.DeviceArrived(VID, PID, "Busy");
    // The object is built and then destroyed when its open fails, so a lookup finds nothing.
    EXPECT_THAT(Log, ElementsAre("destroyed:Busy"));
    EXPECT_EQ(TUSBHandler::getUSBDevicesSN("Busy"), nullptr);
}

TEST_F(USBTest, ShutDownTellsListenersBeforeDestroyingDevices) {
    TUSBHandler::RegisterUSBDeviceClass(USBDeviceClassOf<TTestUSBDev>());
    auto l = NewLogListener(Log, "L");
    TUSBHandler::RegisterUSBListener(VID, PID, l.get());
    Handler.DeviceArrived(VID, PID, "S");
    Log.clear();
    FinalizeUSB();
    // Finalizing follows the same order as a removal and leaves no pairs.
    EXPECT_THAT(Log, ElementsAre("hook:S", "L:out:S+dev", "destroyed:S"));
    EXPECT_THAT(TUSBHandler::Pairs(), IsEmpty());
}

TEST_F(USBTest, ReadDataIsOfferedUntilNothingMoreIsConsumed) {
    TTestUSBDev dev(VID, PID, "R");
    dev.Feed({1, 2}); // no reader: dropped
    std::vector<TBytes> offered;
    // The first offer consumes 3 and the second 0; any later offer leaves read as it is.
    std::vector<int> consume{3, 0};
    dev.SetOnReadData([&](TUSBDevice*, const TBytes& data, int32_t& read) {
        offered.push_back(data);
        if (!consume.empty()) {
            read = consume.front();
            consume.erase(consume.begin());
        }
    });
    dev.Feed({10, 11, 12, 13, 14});
    // After 3 of the 5 bytes are consumed, the remaining 13 and 14 are offered again, and
    // consuming 0 ends the offers.
    EXPECT_THAT(offered, ElementsAre(TBytes{10, 11, 12, 13, 14}, TBytes{13, 14}));
    EXPECT_EQ(dev.PendingBytes(), 2u);
    offered.clear();
    dev.Feed({15});
    EXPECT_THAT(offered, ElementsAre(TBytes{13, 14, 15})); // the 2 bytes waited for the next read
}

TEST_F(USBTest, BytesThatNeverFormAFrameAreDroppedAndTheBufferIsCapped) {
    TTestUSBDev dev(VID, PID, "G");
    // Frames begin with byte 0x23 here.
    dev.SetFrameStart(0x23);
    std::vector<TBytes> frames;
    // A reader of "#...\" frames: consumes a whole frame or nothing.
    dev.SetOnReadData([&](TUSBDevice*, const TBytes& data, int32_t& read) {
        // Data not starting at a frame start is left unconsumed.
        if (data.empty() || data[0] != 0x23) return;
        for (size_t i = 1; i < data.size(); ++i)
            if (data[i] == 0x5C) {
                frames.emplace_back(data.begin() + 1, data.begin() + ptrdiff_t(i));
                read = int32_t(i + 1);
                return;
            }
    });
    dev.Feed({0xFF, 0x00, 0x23, 'a', 0x5C, 0x01});
    EXPECT_THAT(frames, ElementsAre(TBytes{'a'}));
    // The leading 0xFF 0x00 and the trailing 0x01 never start a frame, so none of them stays
    // pending.
    EXPECT_EQ(dev.PendingBytes(), 0u);

    // A frame start whose end never comes: the buffer stays bounded and the next frame still arrives.
    dev.Feed({0x23});
    // Ten bytes more than the cap, all after an unclosed frame start.
    dev.Feed(TBytes(TUSBDevice::MaxPendingBytes + 10, 'x'));
    EXPECT_LE(dev.PendingBytes(), TUSBDevice::MaxPendingBytes);
    dev.Feed({0x23, 'b', 0x5C});
    // After the overflow the buffer still finds the next complete frame.
    EXPECT_EQ(frames.back(), TBytes{'b'});
}

TEST_F(USBTest, ThePlatformWatcherReportsPresentDevicesThenArrivalsAndRemovals) {
    TUSBHandler::RegisterUSBDeviceClass(USBDeviceClassOf<TTestUSBDev>());
    platform::testing::TFakeUSBBus bus;
    bus.Devices.push_back({VID, PID, "P"});
    auto l = NewLogListener(Log, "L");
    TUSBHandler::RegisterUSBListener(VID, PID, l.get());
    StartUSBWatcher();
    bus.Plug({VID, PID, "Q"});
    bus.Plug({0x9999, 0x1, "other"});
    bus.Unplug({VID, PID, "P"});
    // The device already present (P) is reported when the watcher starts, then Q. The other pair's
    // plug reaches no listener, and P's removal follows the usual hook, listener, destroy order.
    EXPECT_THAT(Log, ElementsAre("L:in:P+dev", "L:in:Q+dev", "hook:P", "L:out:P+dev", "destroyed:P"));
    StopUSBWatcher();
    TUSBHandler::UnregisterUSBListener(l.get());
}
