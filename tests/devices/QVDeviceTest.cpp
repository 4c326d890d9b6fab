/*
 * Tests the device base class through a subclass that records each transport step, using a fixture
 * that supplies a message bus, a listener on that bus, a recording progress manager, captured
 * messages and errors, and a temporary firmware folder per test. Each fixture test builds one
 * device on its own bus and feeds it information strings through RefreshFromNetwork. It then
 * drives connect, restart, synchronize or update, and checks the recorded calls, the state during
 * each call, what the bus heard and what was shown. The firmware tests write update images with
 * TDestImage, so the bytes the device sends can be compared with the bytes written. Standalone
 * tests cover the firmware file walker and the program's firmware folder.
 */
#include "apps/common/Parts.h"
#include "devices/QV.Device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/IoC.MsgServer.h"
#include "foundation/XML.Impl.h"
#include "osc/OSC.Utils.h"
#include "platform/ErrorBoundary.h"
#include "platform/ProgramFolder.h"
#include "platform/ShowMessage.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DestWriter.h"
#include "tests/support/FakeMedia.h"
#include "tests/support/RecordingProgress.h"

using namespace devices;
using foundation::Make;
using foundation::TMsgParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::AddFakeIntf;
using testsupport::TDestImage;
using testsupport::TFakeMediaIntf;
using testsupport::TRecordingProgress;

namespace fs = std::filesystem;

namespace {

// A device whose transport steps are recorded, and can be made to fail or raise.
class TTestDevice : public TDevice, public virtual IPreseteable {
public:
    using TDevice::TDevice;
    // Lets a test see when the last reference has gone by pointing Destroyed at a local flag.
    // Nothing is written while it stays null.
    ~TTestDevice() override {
        if (Destroyed) *Destroyed = true;
    }
    using TDevice::CheckVersions;
    using TDevice::FFlagsPassword;
    using TDevice::ParseStrings;
    using TDevice::SetState;

    // IPreseteable is handed out only when OfferPresets is set. Every other interface falls
    // through to the base class, so the same device can be tested with and without it.
    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferPresets && foundation::OfferInterface<IPreseteable>(this, IID, Obj)) return foundation::S_OK;
        return TDevice::QueryOwnInterface(IID, Obj);
    }
    // Feeds the status text tests. The rows show that another controller is reported only when
    // neither the connected flag nor an update flag decides the text.
    bool IsConnectedElsewhere() override { return Elsewhere; }

    // One call to DoSendUpdate: the stream's bytes at the time of the call, plus the target code
    // and protocol version passed in.
    struct TSent {
        foundation::TBytes Bytes;
        int32_t Target;
        uint16_t Protocol;
    };
    std::vector<std::string> Calls;
    std::vector<TSent> Sent;
    std::vector<TDeviceState> StatesSeen; // the state during each recorded step
    // Settings the tests change before driving the device. ConnectOk is DoConnect's result, and
    // each Raises flag makes its step throw after the call has been recorded.
    bool ConnectOk = true, ConnectRaises = false, DisconnectRaises = false;
    // Zero-based indexes into Sent, where -1 matches no call. FailSendAt makes that send return
    // true, which the update treats as a failed file, as FailingFileStopsWithTheFatalText shows.
    // RaiseSendAt makes the send throw instead.
    int FailSendAt = -1, RaiseSendAt = -1;
    // Hooks that run in the middle of a step, after it is recorded and before any raise. They let
    // a test reenter the device, drop references or change files while the device is busy.
    std::function<void()> DuringConnect, DuringDisconnect, DuringSend;
    bool OfferPresets = false;
    bool Elsewhere = false;
    bool* Destroyed = nullptr;

protected:
    // Records first, so a raising connect still appears in Calls and StatesSeen.
    bool DoConnect() override {
        Record("DoConnect");
        if (DuringConnect) DuringConnect();
        if (ConnectRaises) throw foundation::Exception("connect failed");
        return ConnectOk;
    }
    void DoDisconnect() override {
        Record("DoDisconnect");
        if (DuringDisconnect) DuringDisconnect();
        if (DisconnectRaises) throw foundation::Exception("disconnect failed");
    }
    void DoRestart() override { Record("DoRestart"); }
    void NameChanged() override { Record("NameChanged"); }
    // The index is taken before the push, so the first send is index 0 and matches FailSendAt = 0
    // or RaiseSendAt = 0.
    bool DoSendUpdate(TMemoryStream& AStream, int32_t ATargetCode, uint16_t AProtocolVersion) override {
        int index = int(Sent.size());
        Record("DoSendUpdate");
        Sent.push_back({AStream.Bytes(), ATargetCode, AProtocolVersion});
        if (DuringSend) DuringSend();
        if (index == RaiseSendAt) throw foundation::Exception("transfer raised");
        return index == FailSendAt;
    }

private:
    // Keeping the state beside each call name lets a test check which flags the base class had set
    // while it was inside the step.
    void Record(const std::string& What) {
        Calls.push_back(What);
        StatesSeen.push_back(FDeviceState);
    }
};

// Something else on the device's bus: records what the device publishes, in order.
class TBusListener : public foundation::TIaAObject {
public:
    // Names of the messages heard, in arrival order. The fixture drains the list with Take.
    std::vector<std::string> Heard;
    // Optional hook, called after each message is recorded, so a test can read or write the
    // message parameters while the device waits on the notification.
    std::function<void(const TGUID&, const TMsgParams&)> React;

    // Registers one handler per message type under this object's identity, so the fixture can
    // later unregister all of them with one call.
    void Listen(IMsgServer* Bus) {
        const std::map<std::string, TGUID> types = {
            {"NameChanged", foundation::msgNameChanged},
            {"ConnectionChanged", foundation::msgDevConnectionChanged},
            {"StateChanged", foundation::msgDevStateChanged},
            {"TimeTagChanged", foundation::msgTimeTagChanged},
            {"StringsRefreshed", foundation::msgDevStringsRefreshed},
            {"BeforeUpdate", foundation::msgDevBeforeUpdate},
            {"AfterUpdate", foundation::msgDevAfterUpdate},
            {"OptionsChanged", foundation::msgDevOptionsChanged},
            {"PasswordFlagsChanged", foundation::msgDevPasswordFlagsChanged},
        };
        // Each handler captures name by value, because the map is destroyed when Listen returns.
        for (const auto& [name, type] : types)
            Bus->RegisterMsgHandler(
                type,
                [this, name](IMsgServer*, const TGUID& T, void*, const TMsgParams& P) {
                    Heard.push_back(name);
                    if (React) React(T, P);
                },
                Identity(), nullptr);
    }
};

// Type 5 and shipped version 4.1.2 are what WriteFirmware and CurrentStrings are built to match.
// Name is the device's starting name, which later tests expect to survive refreshes.
TDevInfo TestInfo(TQVDeviceType Type = 5) {
    TDevInfo info;
    info.DevType = Type;
    info.Name = "PX-Test";
    info.VAppCurrent = "4.1.2";
    return info;
}

// The strings of a device on the shipped firmware: app_ver equals the shipped 4.1.2, and the
// version table shows that dev_ver 0.9.35 sets neither update flag. mem_state 0 is the case that
// CurrentDeviceNeedsNoUpdate relies on.
TStringsData CurrentStrings() {
    return {
        {"dev_ver", "0.9.35"}, {"app_ver", "4.1.2"}, {"hard_addr", "00:11:22:33:44:55"}, {"mem_state", "0"}};
}

// ui::GetProgressManager takes a plain function, so the recording manager is reached through this
// global. Resetting it makes the device run with no progress manager.
IPtr<ui::IProgressManager> gProgress;
IPtr<ui::IProgressManager> TestProgress() {
    return gProgress;
}

class QVDeviceTest : public ::testing::Test {
protected:
    // The modules are started before the bus and device are made. ShowMessage and the exception
    // handler are redirected into Messages and Errors before anything can report.
    QVDeviceTest() {
        Modules.Start({apps::parts::MsgServer(), apps::parts::XMLNodes(), apps::parts::DeviceTypes()});
        platform::ShowMessage = [this](const std::string& Text) { Messages.push_back(Text); };
        platform::SetExceptionHandler(
            [this](std::exception_ptr E) { Errors.push_back(platform::ExceptionText(E)); });
        Progress = Make<TRecordingProgress>();
        gProgress = IPtr<ui::IProgressManager>(Progress);
        ui::GetProgressManager = TestProgress;
        // Process id and test name keep folders apart between tests and between runs of the suite
        // at the same time.
        Folder =
            fs::temp_directory_path() / ("qvdevice-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Folder);
        // The trailing slash matters: AMissingUpdateFileIsNamedWithItsFolder expects the folder
        // text to end with it.
        FirmwareFolder = [dir = Folder.string()] { return dir + "/"; };

        // The device and listener are owned through Ref and ListenerRef. Dev and Listener are
        // plain pointers for access and go stale once those references are reset.
        Bus = foundation::NewMsgServer();
        Dev = Make<TTestDevice>(nullptr, TestInfo(), Bus);
        Ref = IPtr<IDevice>(Dev);
        Listener = Make<TBusListener>();
        ListenerRef = IPtr<foundation::IInterface>(Listener->Identity());
        Listener->Listen(Bus.get());
    }
    // The device reference is dropped first, so the device can disconnect and leave the bus while
    // the bus still exists. The listener is unregistered before the bus is released, because
    // releasing a bus with a registration left behind can raise.
    ~QVDeviceTest() override {
        Ref.reset();
        if (Bus) Bus->UnregisterMsgOwner(Listener->Identity());
        ListenerRef.reset();
        Bus.reset();
        gProgress.reset();
        // Global hooks are put back, so later tests see the program's own folder, no exception
        // handler and a silent ShowMessage.
        FirmwareFolder = ProgramFirmwareFolder;
        platform::SetExceptionHandler(nullptr);
        platform::ShowMessage = [](const std::string&) {};
        Modules.Finalize();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of a destructor.
        fs::remove_all(Folder, ec);
    }

    // A device that can be reached and is on the firmware this program ships.
    TFakeMediaIntf* MakeCurrent() {
        // Attaches one fake interface and then feeds the current strings. Tests rely on the result
        // being connectable and reachable.
        auto* intf = AddFakeIntf(Dev);
        Dev->RefreshFromNetwork(CurrentStrings());
        return intf;
    }
    void Refresh(const TStringsData& Strings) { Dev->RefreshFromNetwork(Strings); }
    // Returns what was heard since the last Take and empties the list, so each check sees only the
    // messages from the steps since then.
    std::vector<std::string> Take() { return std::exchange(Listener->Heard, {}); }

    // The three update files for device type 5 on hardware 0, each a valid image.
    std::map<std::string, foundation::TBytes> WriteFirmware(const std::string& Own = "updater5.dest",
                                                            uint16_t OwnType = 5) {
        // Each file gets two records filled with a distinct byte, so the three files' bytes differ
        // and each send can be matched to its file.
        std::map<std::string, foundation::TBytes> files;
        auto write = [&](const std::string& Name, uint16_t Type, uint8_t Fill) {
            TDestImage img;
            img.TypeCode = Type;
            // 20 bytes at the first address and 16 at the second. The walker test shows the 20 are
            // padded to 32 in the file.
            img.Records = {{0x00010000u, std::vector<uint8_t>(20, Fill)},
                           {0x00010020u, std::vector<uint8_t>(16, Fill)}};
            img.WriteTo((Folder / Name).string());
            // The returned bytes are the ones written, for comparison with what DoSendUpdate
            // received.
            files[Name] = img.Bytes();
        };
        write("updater.dest", 8, 0xA1);
        write("updaterB.dest", 2, 0xB2);
        // OwnType and Own let a caller write the device's own file under another name or type, as
        // OwnFileNamedByTypeAndHardware does for updater5_2.dest.
        write(Own, OwnType, 0xC3);
        return files;
    }

    // Declared first, so it is destroyed last. Waits run on its virtual clock: Restart's half
    // second passes at once and measures exactly 500.
    platform::testing::TVirtualLoop Loop;
    apps::TModuleSet Modules;
    std::vector<std::string> Messages, Errors;
    TRecordingProgress* Progress = nullptr;
    fs::path Folder;
    IPtr<IMsgServer> Bus;
    TTestDevice* Dev = nullptr;
    IPtr<IDevice> Ref;
    TBusListener* Listener = nullptr;
    IPtr<foundation::IInterface> ListenerRef;
};

} // namespace

// ---- Versions and status

TEST_F(QVDeviceTest, VersionsAgainstTheShippedFirmware) {
    struct Row {
        const char* DevVer;
        const char* AppVer;
        bool NotUpdated, SuperUpdated;
        const char* Text;
        uint32_t Color;
    };
    // The device type ships 4.1.2, and each row refreshes only the two version strings. With
    // 0.8.36 the middle part is older but the last is newer, and with 0.10.35 the firmware is
    // newer while 4.1.1 is older. Both of those rows set both flags, and Not updated wins over Too
    // much updated.
    const Row rows[] = {
        {"0.9.35", "4.1.2", false, false, "Disconnected", clDeviceDisconnected},
        {"0.9.35", "4.1.3", false, true, "Too much updated", clDeviceNotUpdated},
        {"0.9.35", "4.1", true, false, "Not updated", clDeviceNotUpdated},     // component counts differ
        {"0.9.35", "4.2.0.1", true, false, "Not updated", clDeviceNotUpdated}, // longer is older too
        {"0.8.36", "4.1.2", true, true, "Not updated", clDeviceNotUpdated},
        {"0.10.35", "4.1.1", true, true, "Not updated", clDeviceNotUpdated},
        {"0.9.35", "4.x.2", true, false, "Not updated", clDeviceNotUpdated}, // not a number counts as 0
        {"0.9.35", "5.0.0", false, true, "Too much updated", clDeviceNotUpdated},
    };
    // Attached once before the rows, so the rows differ only in their version strings.
    AddFakeIntf(Dev);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.DevVer) + " " + r.AppVer);
        Refresh({{"dev_ver", r.DevVer}, {"app_ver", r.AppVer}});
        EXPECT_EQ(Dev->State().Has(dsIsNotUpdated), r.NotUpdated);
        EXPECT_EQ(Dev->State().Has(dsIsSuperUpdated), r.SuperUpdated);
        // A device with either update flag set is not connectable.
        EXPECT_EQ(Dev->IsConnectable(), !r.NotUpdated && !r.SuperUpdated);
        EXPECT_EQ(DeviceStateText(Dev), r.Text);
        EXPECT_EQ(DeviceStateColor(Dev), r.Color);
    }
}

TEST_F(QVDeviceTest, StatusTextAndColourFollowTheStateSet) {
    struct Row {
        TDeviceState State;
        bool Elsewhere;
        const char* Text;
        uint32_t Color;
    };
    // The text is picked by priority: not responding over the update flags, the update flags over
    // connected, and not updated over both too much updated and another controller.
    const Row rows[] = {
        {{dsIsConnected}, false, "Connected", clDeviceConnected},
        {{}, true, "Connected to another controller", clDeviceConnectedElsewhere},
        {{}, false, "Disconnected", clDeviceDisconnected},
        {{dsIsConnected, dsIsNotResponding, dsIsNotUpdated}, false, "Not Responding", clDeviceNotResponding},
        {{dsIsConnected, dsIsSuperUpdated}, false, "Too much updated", clDeviceNotUpdated},
        {{dsIsNotUpdated, dsIsSuperUpdated}, true, "Not updated", clDeviceNotUpdated},
    };
    for (const Row& r : rows) {
        // SetState replaces the whole set. The empty row after a connected row reads Disconnected,
        // so each row starts from exactly its listed flags.
        Dev->SetState(r.State);
        Dev->Elsewhere = r.Elsewhere;
        EXPECT_EQ(DeviceStateText(Dev), r.Text);
        EXPECT_EQ(DeviceStateColor(Dev), r.Color);
    }
}

// Uses its own bus and device, leaving the fixture's device untouched. A shipped version whose
// first part is not a number makes both the version check and the major number raise, whereas in a
// device string a non-number counts as 0.
TEST_F(QVDeviceTest, NonNumericShippedVersionRaises) {
    auto info = TestInfo();
    info.VAppCurrent = "a.1.2";
    auto bus = foundation::NewMsgServer();
    auto* dev = Make<TTestDevice>(nullptr, info, bus);
    IPtr<IDevice> ref(dev);
    dev->ParseStrings({{"dev_ver", "0.9.35"}, {"app_ver", "4.1.2"}});
    EXPECT_THROW(dev->CheckVersions(), foundation::Exception);
    EXPECT_THROW(dev->VAPP_CURRENT_MAJOR(), foundation::Exception);
}

// ---- Information strings

TEST_F(QVDeviceTest, DevVerPartsOutsideTheirFieldAreNotNumbers) {
    struct Row {
        const char* Value;
        int Hardware, Protocol, Boot;
    };
    // The first part counts only within its field's range: 255 and 258 read as 0, while 2 is kept.
    // The middle part is kept up to 65535, and 65536 reads as 0. A negative part reads as 0.
    const Row rows[] = {
        {"255.9.35", 0, 9, 35}, {"2.9.35", 2, 9, 35},     {"258.9.35", 0, 9, 35},      {"-1.9.35", 0, 9, 35},
        {"x.y.z", 0, 0, 0},     {"3.65536.36", 3, 0, 36}, {"3.65535.-5", 3, 65535, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Value);
        Refresh({{"dev_ver", r.Value}});
        EXPECT_EQ(Dev->GetVHardware(), r.Hardware);
        EXPECT_EQ(Dev->GetVProt(), r.Protocol);
        EXPECT_EQ(Dev->GetVBoot(), r.Boot);
    }
    // Parts that are not there leave the earlier values.
    Refresh({{"dev_ver", "4"}});
    // Only the first part is present, so the protocol keeps the 65535 left by the last row.
    EXPECT_EQ(Dev->GetVHardware(), 4);
    EXPECT_EQ(Dev->GetVProt(), 65535);
}

// Every pair is stored in order, including unknown keys and keys whose case differs from a known
// one. Only exact known keys are applied.
TEST_F(QVDeviceTest, StringsAreKeptAndTheKnownKeysApplied) {
    // Set before the refresh, to show that a refresh with no group key still clears the group.
    Dev->SetGroup("Stage left");
    Refresh({{"hard_addr", "AA:BB"},
             {"mem_state", "3"},
             {"Name", "case differs"},
             {"flagsPassword", "1f"},
             {"x", "y"}});
    EXPECT_EQ(Dev->GetSerialNumber(), "AA:BB");
    EXPECT_EQ(Dev->GetMemoryState(), 3);
    // flagsPassword is read as hex, so 1f is 31.
    EXPECT_EQ(Dev->FFlagsPassword, 0x1Fu);
    EXPECT_EQ(Dev->GetGroup(), ""); // the strings carry no group
    EXPECT_EQ(Dev->GetName(), "PX-Test");
    EXPECT_EQ(Dev->GetStringsCount(), 5);
    EXPECT_EQ(Dev->getStringsValue("x"), "y");
    // Lookup is exact in case: only "Name" was stored.
    EXPECT_EQ(Dev->getStringsValue("name"), "");
    EXPECT_EQ(Dev->getStringsPair(4), (TStringPair{"x", "y"}));
    // Index 5 is one past the five stored pairs. Both ends of the range raise EListError.
    EXPECT_THROW(Dev->getStringsPair(5), osc::EListError);
    EXPECT_THROW(Dev->getStringsPair(-1), osc::EListError);

    Refresh({{"mem_state", "x"}});
    // A non-numeric mem_state does not keep the earlier 3; the test expects 2.
    EXPECT_EQ(Dev->GetMemoryState(), 2);
}

TEST_F(QVDeviceTest, MalformedFlagsPasswordEndsTheParse) {
    // A flagsPassword that does not parse stops the keys after it from being applied, yet every
    // pair is still stored. Nine hex digits, more than 32 bits can hold, stop the parse the same
    // way.
    Refresh({{"flagsPassword", "zz"}, {"name", "Later"}, {"app_ver", "9.9.9"}});
    EXPECT_EQ(Dev->GetName(), "PX-Test");
    EXPECT_EQ(Dev->GetVApp(), "");
    EXPECT_EQ(Dev->getStringsValue("name"), "Later"); // still kept
    Refresh({{"flagsPassword", "100000000"}, {"name", "Later"}});
    EXPECT_EQ(Dev->GetName(), "PX-Test");
}

// A name equal to the current one publishes nothing. A new name calls NameChanged once, while
// dsIsRefreshingFromNetwork is set, and the message carries the new name as parameter 1.
TEST_F(QVDeviceTest, NameFromTheNetworkPublishedOnceWhileRefreshing) {
    Take();
    Refresh({{"name", "PX-Test"}});
    EXPECT_THAT(Take(), ::testing::Not(::testing::Contains("NameChanged")));
    // Cleared so the checks below see only the second refresh.
    Dev->Calls.clear();
    Dev->StatesSeen.clear();

    std::string heardName;
    Listener->React = [&](const TGUID& T, const TMsgParams& P) {
        if (T == foundation::msgNameChanged) heardName = *static_cast<std::string*>(P[1]);
    };
    Refresh({{"name", "Front truss"}});
    EXPECT_EQ(Dev->GetName(), "Front truss");
    EXPECT_EQ(heardName, "Front truss");
    auto heard = Take();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "NameChanged"), 1);
    // StringsRefreshed is published last, after the applied keys.
    EXPECT_EQ(heard.back(), "StringsRefreshed");
    ASSERT_THAT(Dev->Calls, ElementsAre("NameChanged"));
    EXPECT_TRUE(Dev->StatesSeen[0].Has(dsIsRefreshingFromNetwork));
    EXPECT_FALSE(Dev->State().Has(dsIsRefreshingFromNetwork));
}

TEST_F(QVDeviceTest, NameFromAnotherObjectOnTheBusIsTakenOver) {
    // A NameChanged from another sender on the bus is taken over. Parameter 0 is the sender, and
    // parameter 1 points at the new name.
    IInterface* sender = Listener->Identity();
    std::string name = "From instance";
    Bus->NotifyMsg(sender, foundation::msgNameChanged, {&sender, &name});
    EXPECT_EQ(Dev->GetName(), "From instance");
}

// The stamp travels as the 16 uppercase hex digits of the double's bytes in memory order. Fifteen
// digits, seventeen digits and non-hex digits are all ignored, and TimeTagChanged is published
// only when the value changes.
TEST_F(QVDeviceTest, TimeStampOnlyFromExactlySixteenHexDigits) {
    // The stamp is checked with IPreseteable available from the device.
    Dev->OfferPresets = true;
    const double stamp = 46000.5;
    uint8_t b[8];
    std::memcpy(b, &stamp, 8);
    std::string hex;
    for (uint8_t x : b) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", x);
        hex += two;
    }
    Take();
    Refresh({{"timestamp", hex.substr(0, 15)}});
    Refresh({{"timestamp", hex + "0"}});
    Refresh({{"timestamp", "zz" + hex.substr(2)}});
    EXPECT_EQ(Dev->GetTimeStamp(), 0.0);
    EXPECT_THAT(Take(), ::testing::Not(::testing::Contains("TimeTagChanged")));

    Refresh({{"timestamp", hex}});
    EXPECT_EQ(Dev->GetTimeStamp(), stamp);
    EXPECT_THAT(Take(), ::testing::Contains("TimeTagChanged"));
    // The same stamp again is no change, so no message.
    Refresh({{"timestamp", hex}});
    EXPECT_THAT(Take(), ::testing::Not(::testing::Contains("TimeTagChanged")));
}

// ---- Connection

TEST_F(QVDeviceTest, ConnectToAnUnreachableDeviceChangesNothing) {
    auto* intf = MakeCurrent();
    // Changed makes the device recheck its media before Connect. Connect then fails without
    // calling DoConnect, leaves the state as it was and publishes nothing.
    intf->Reachable = false;
    intf->Changed();
    const TDeviceState before = Dev->State();
    Take();
    EXPECT_FALSE(Dev->Connect());
    EXPECT_THAT(Dev->Calls, IsEmpty());
    EXPECT_EQ(Dev->State(), before);
    EXPECT_THAT(Take(), IsEmpty());
}

TEST_F(QVDeviceTest, ConnectAndDisconnectPublishTheConnection) {
    MakeCurrent();
    // A failed DoConnect is drained by the Take below, so only later messages are checked. Each
    // change of connection publishes one ConnectionChanged.
    Dev->ConnectOk = false;
    EXPECT_FALSE(Dev->Connect());
    Dev->ConnectOk = true;
    Take();
    EXPECT_TRUE(Dev->Connect());
    EXPECT_TRUE(Dev->Connect()); // already connected: no second DoConnect
    // The first DoConnect is the failed attempt; the second is the successful one.
    EXPECT_THAT(Dev->Calls, ElementsAre("DoConnect", "DoConnect"));
    EXPECT_THAT(Take(), ElementsAre("ConnectionChanged"));
    Dev->Disconnect();
    EXPECT_FALSE(Dev->IsConnected());
    EXPECT_THAT(Take(), ElementsAre("ConnectionChanged"));
}

TEST_F(QVDeviceTest, ReenteredConnectAndDisconnectReturnAtOnce) {
    MakeCurrent();
    // A Connect from inside DoConnect returns false without a second DoConnect. A Disconnect from
    // inside DoDisconnect sees dsIsDisconnecting and returns without a second call.
    Dev->DuringConnect = [&] { EXPECT_FALSE(Dev->Connect()); };
    EXPECT_TRUE(Dev->Connect());
    Dev->DuringDisconnect = [&] {
        EXPECT_TRUE(Dev->State().Has(dsIsDisconnecting));
        Dev->Disconnect();
    };
    Dev->Disconnect();
    EXPECT_THAT(Dev->Calls, ElementsAre("DoConnect", "DoDisconnect"));
}

// A raising DoDisconnect still leaves neither the connected nor the disconnecting flag set. A
// raising DoConnect leaves nothing behind that would refuse the next Connect.
TEST_F(QVDeviceTest, RaisingDisconnectStillClearsBothFlags) {
    MakeCurrent();
    ASSERT_TRUE(Dev->Connect());
    Dev->DisconnectRaises = true;
    EXPECT_THROW(Dev->Disconnect(), foundation::Exception);
    EXPECT_FALSE(Dev->State().Has(dsIsConnected));
    EXPECT_FALSE(Dev->State().Has(dsIsDisconnecting));
    Dev->DisconnectRaises = false;
    Dev->ConnectRaises = true;
    EXPECT_THROW(Dev->Connect(), foundation::Exception);
    Dev->ConnectRaises = false;
    EXPECT_TRUE(Dev->Connect()); // a raising connect does not block the next one
}

// Connectability is rechecked on each media change, and StateChanged is published only when the
// state actually changes.
TEST_F(QVDeviceTest, MediaChangeRechecksConnectability) {
    auto* intf = MakeCurrent();
    EXPECT_TRUE(Dev->IsConnectable());
    Take();
    intf->Reachable = false;
    intf->Changed();
    EXPECT_FALSE(Dev->IsConnectable());
    EXPECT_THAT(Take(), ElementsAre("StateChanged"));
    intf->Changed(); // nothing changed: nothing published
    EXPECT_THAT(Take(), IsEmpty());
    intf->Reachable = true;
    intf->Changed();
    EXPECT_TRUE(Dev->IsConnectable());
    EXPECT_THAT(Take(), ElementsAre("StateChanged"));
}

// Adding the same interface again does not add it twice. Lookup by media name is exact in case,
// indexes outside 0..count-1 raise, and an added interface gets the device as its owner and a
// server TxDelay of 5.
TEST_F(QVDeviceTest, MediaInterfacesWithoutDuplicates) {
    auto* eth = AddFakeIntf(Dev, "Ethernet");
    auto* usb = AddFakeIntf(Dev, "USB");
    Dev->AddHwIntf(eth);
    EXPECT_EQ(Dev->GetHW_IntfCount(), 2);
    EXPECT_EQ(eth->Server()->TxDelay, 5u);
    EXPECT_EQ(Dev->getHwIntf(1).get(), static_cast<IQV_Media_Intf*>(usb));
    EXPECT_EQ(Dev->getHwIntfByMedia("USB").get(), static_cast<IQV_Media_Intf*>(usb));
    EXPECT_FALSE(Dev->getHwIntfByMedia("usb"));
    EXPECT_THROW(Dev->getHwIntf(2), osc::EListError);
    EXPECT_THROW(Dev->getHwIntf(-1), osc::EListError);
    EXPECT_EQ(eth->GetDeviceOwner(), static_cast<IDevice*>(Dev));
}

// Restart calls DoRestart and then DoDisconnect, taking 500 ms of virtual time in all. The
// rebooting flag survives ten more seconds and is cleared only by the next refresh from the
// network.
TEST_F(QVDeviceTest, RestartWaitsHalfASecondDisconnectedAndStaysRebooting) {
    MakeCurrent();
    ASSERT_TRUE(Dev->Connect());
    const int64_t start = platform::Now();
    Dev->Restart();
    EXPECT_EQ(platform::Now() - start, 500);
    EXPECT_THAT(Dev->Calls, ElementsAre("DoConnect", "DoRestart", "DoDisconnect"));
    EXPECT_FALSE(Dev->IsConnected());
    EXPECT_TRUE(Dev->IsRebooting());
    Loop.Advance(10000);
    EXPECT_TRUE(Dev->IsRebooting());
    Refresh(CurrentStrings());
    EXPECT_FALSE(Dev->IsRebooting());
}

TEST_F(QVDeviceTest, DeviceReleasedDuringItsOwnWaitsLivesToTheEnd) {
    // Discovery switched off while the device waits: the last outside reference goes. Under ASan
    // a use after free fails these.
    bool destroyed = false;
    Dev->Destroyed = &destroyed;
    MakeCurrent();
    // Dropping Ref inside DoConnect leaves the device with no outside reference. Connect still
    // returns true, and the device has been destroyed once it returns.
    Dev->DuringConnect = [&] { Ref.reset(); };
    // Dev is nulled in the same step, so neither the test nor the fixture destructor touches the
    // freed device.
    EXPECT_TRUE(std::exchange(Dev, nullptr)->Connect());
    EXPECT_TRUE(destroyed);

    // Second case: a timer at 100 ms releases the only reference during Restart's 500 ms wait.
    auto bus = foundation::NewMsgServer();
    auto* dev = Make<TTestDevice>(nullptr, TestInfo(), bus);
    IPtr<IDevice> ref(dev);
    destroyed = false;
    dev->Destroyed = &destroyed;
    platform::TTimer drop(100);
    drop.OnTimer = [&] {
        // Disabled first, so the timer does not fire again.
        drop.SetEnabled(false);
        ref.reset();
    };
    drop.SetEnabled(true);
    dev->Restart();
    EXPECT_TRUE(destroyed);
}

// During DoConnect, Synchronize sets dsIsSynchronizing and the flag for the chosen side. It clears
// all three flags afterwards, also when DoConnect raises.
TEST_F(QVDeviceTest, SynchronizeConnectsWithItsFlagsSetAndClearsThem) {
    MakeCurrent();
    Dev->Synchronize(soDevice);
    ASSERT_THAT(Dev->Calls, ElementsAre("DoConnect"));
    EXPECT_TRUE(Dev->StatesSeen[0].Has(dsIsSynchronizing));
    EXPECT_TRUE(Dev->StatesSeen[0].Has(dsSyncDevice));
    EXPECT_FALSE(Dev->StatesSeen[0].Has(dsSyncLocal));
    EXPECT_TRUE(Dev->IsConnected());
    Dev->Disconnect();
    Dev->ConnectRaises = true;
    EXPECT_THROW(Dev->Synchronize(soLocal), foundation::Exception);
    EXPECT_TRUE(Dev->StatesSeen.back().Has(dsSyncLocal));
    for (auto s : {dsIsSynchronizing, dsSyncDevice, dsSyncLocal})
        EXPECT_FALSE(Dev->State().Has(s));
}

// Releasing the last reference disconnects a connected device, publishing ConnectionChanged, and
// the device leaves the bus, so releasing the bus afterwards does not throw.
TEST_F(QVDeviceTest, DestructionLeavesTheBusAndDisconnects) {
    MakeCurrent();
    ASSERT_TRUE(Dev->Connect());
    // Calls is read through a pointer taken while Dev is valid, because the hook runs inside the
    // destructor.
    auto* calls = &Dev->Calls;
    std::vector<std::string> seen;
    Dev->DuringDisconnect = [&] { seen = *calls; };
    Take();
    Ref.reset();
    // Nulled so the fixture destructor does not touch the destroyed device.
    Dev = nullptr;
    EXPECT_THAT(seen, ElementsAre("DoConnect", "DoDisconnect"));
    EXPECT_THAT(Take(), ElementsAre("ConnectionChanged"));
    Bus->UnregisterMsgOwner(Listener->Identity());
    EXPECT_NO_THROW(Bus.reset()); // raises if the device left a registration behind
}

// A raising DoDisconnect during destruction goes to the exception handler, not out of the release,
// and the device is still destroyed.
TEST_F(QVDeviceTest, FailingDisconnectOnTheWayOutIsReportedAndTheDeviceStillGoes) {
    MakeCurrent();
    ASSERT_TRUE(Dev->Connect());
    bool destroyed = false;
    Dev->Destroyed = &destroyed;
    Dev->DisconnectRaises = true;
    Ref.reset();
    Dev = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_THAT(Errors, ElementsAre("disconnect failed"));
    Bus->UnregisterMsgOwner(Listener->Identity());
    EXPECT_NO_THROW(Bus.reset());
}

// Repeated values publish once. SetGroup publishes nothing, and the time stamp stays 0 on a
// disconnected device.
TEST_F(QVDeviceTest, SettersPublishOnlyChanges) {
    Take();
    Dev->SetOptions(3);
    Dev->SetOptions(3);
    Dev->SetPasswordFlags(7);
    Dev->SetPasswordFlags(7);
    Dev->SetGroup("A");
    Dev->SetTimeStamp(5.0); // only while connected
    EXPECT_THAT(Take(), ElementsAre("OptionsChanged", "PasswordFlagsChanged"));
    EXPECT_EQ(Dev->GetOptions(), 3u);
    EXPECT_EQ(Dev->GetPasswordFlags(), 7u);
    EXPECT_EQ(Dev->GetTimeStamp(), 0.0);
}

// ---- Firmware update

TEST_F(QVDeviceTest, MemoryStateThreeSkipsTheBootUpdater) {
    auto files = WriteFirmware();
    MakeCurrent();
    // app_ver 4.1.1 is older than the shipped 4.1.2, so an update is needed. With mem_state 3 only
    // updaterB.dest and the own file are sent.
    Refresh({{"mem_state", "3"}, {"app_ver", "4.1.1"}});
    Dev->Update();
    ASSERT_EQ(Dev->Sent.size(), 2u);
    EXPECT_EQ(Dev->Sent[0].Bytes, files["updaterB.dest"]);
    EXPECT_EQ(Dev->Sent[0].Target, 35);
    EXPECT_EQ(Dev->Sent[1].Bytes, files["updater5.dest"]);
    EXPECT_EQ(Dev->Sent[1].Target, 4); // the major number of 4.1.2
    // Protocol 9 equals the middle part of dev_ver 0.9.35.
    EXPECT_EQ(Dev->Sent[1].Protocol, 9);
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
    // One ticket for two steps, one increment per file, then released.
    EXPECT_THAT(Progress->Calls, ElementsAre("getTicket(2,interruptible,)", "incTicket(0,1)",
                                             "incTicket(0,1)", "releaseTicket(0)"));
    EXPECT_THAT(Progress->Tickets, IsEmpty());
    EXPECT_FALSE(Dev->IsBeingUpdated());
}

// mem_state 1 sends all three files, even to a device already on the shipped version.
TEST_F(QVDeviceTest, MemoryStateOneUpdatesACurrentDevice) {
    WriteFirmware();
    MakeCurrent();
    Refresh({{"mem_state", "1"}});
    ASSERT_TRUE(Dev->IsUpdated());
    Dev->Update();
    ASSERT_EQ(Dev->Sent.size(), 3u);
    EXPECT_EQ(Dev->Sent[0].Target, 0);
    EXPECT_EQ(Dev->Sent[1].Target, 35);
    EXPECT_EQ(Dev->Sent[2].Target, 4);
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
}

TEST_F(QVDeviceTest, CurrentDeviceNeedsNoUpdate) {
    // A device on the shipped version with mem_state 0 is told no update is needed, then success,
    // without reading files or opening progress.
    MakeCurrent(); // no files at all: they are not even looked at
    Dev->Update();
    EXPECT_THAT(Dev->Sent, IsEmpty());
    EXPECT_THAT(Messages, ElementsAre(UpdateNotNeededText, UpdateSuccessText));
    EXPECT_THAT(Progress->Calls, IsEmpty());
}

TEST_F(QVDeviceTest, InvalidUpdateFilesSendNothing) {
    using Spoil = std::function<void(const fs::path&)>;
    auto rewrite = [](const fs::path& P, const TDestImage& Img) { Img.WriteTo(P.string()); };
    auto record = [](uint32_t Addr, size_t N) {
        return TDestImage::TRecord{Addr, std::vector<uint8_t>(N, 0x55)};
    };
    // Each case spoils one freshly written file. All files are checked before anything is sent, so
    // no ticket is taken and nothing reaches DoSendUpdate.
    const std::vector<std::pair<std::string, Spoil>> cases = {
        {"bad checksum",
         [](const fs::path& D) {
             // Overwrites one byte inside the file, so its content no longer matches its checksum.
             std::fstream f(D / "updater.dest", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(10);
             f.put('\x7F');
         }},
        {"wrong type code",
         [&](const fs::path& D) {
             TDestImage img;
             // The own file must carry type code 5; 6 belongs to another type.
             img.TypeCode = 6;
             img.Records = {record(0, 16)};
             rewrite(D / "updater5.dest", img);
         }},
        {"records run past the end",
         [&](const fs::path& D) {
             TDestImage img;
             img.TypeCode = 5;
             img.Records = {record(0, 16)};
             img.Total = 48; // asks for more than the records hold
             rewrite(D / "updater5.dest", img);
         }},
        {"records overshoot the total",
         [&](const fs::path& D) {
             TDestImage img;
             img.TypeCode = 2;
             img.Records = {record(0, 20), record(32, 20)};
             // 40 bytes of records against a total of 30.
             img.Total = 30;
             rewrite(D / "updaterB.dest", img);
         }},
        {"too short for a trailer",
         [](const fs::path& D) {
             // 11 bytes, a size the walker test also reports as broken.
             foundation::TBytes b(11, 0);
             std::ofstream(D / "updater.dest", std::ios::binary).write(reinterpret_cast<char*>(b.data()), 11);
         }},
    };
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        // Rewritten each round, so only this case's file is spoiled.
        WriteFirmware();
        spoil(Folder);
        Messages.clear();
        Dev->Update();
        EXPECT_THAT(Dev->Sent, IsEmpty());
        EXPECT_THAT(Messages, ElementsAre(UpdateFileCorruptText, UpdateErrorText));
        EXPECT_THAT(Progress->Calls, IsEmpty());
        EXPECT_FALSE(Dev->IsBeingUpdated());
    }
}

// A file that is not there is named, with the folder it was looked for in.
TEST_F(QVDeviceTest, AMissingUpdateFileIsNamedWithItsFolder) {
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    WriteFirmware();
    fs::remove(Folder / "updaterB.dest");
    Dev->Update();
    EXPECT_THAT(Dev->Sent, IsEmpty());
    // The corrupt-file text, then the quoted file name and the folder as FirmwareFolder returns
    // it, trailing slash included.
    const std::string shown = UpdateFileMissingText("updaterB.dest", Folder.string() + "/");
    EXPECT_EQ(shown, std::string(UpdateFileCorruptText) + "\n\"updaterB.dest\" is not in the folder " +
                         Folder.string() + "/");
    EXPECT_THAT(Messages, ElementsAre(shown, UpdateErrorText));
}

TEST_F(QVDeviceTest, OwnFileNamedByTypeAndHardware) {
    // The own file is updater<type>.dest on hardware 0 and updater<type>_<hardware>.dest
    // otherwise.
    const std::pair<const char*, const char*> rows[] = {
        {"0.9.35", "updater5.dest"},
        {"2.9.35", "updater5_2.dest"},
        {"258.9.35", "updater5.dest"}, // out of range is 0, never another board's file
    };
    MakeCurrent();
    for (const auto& [devVer, file] : rows) {
        SCOPED_TRACE(devVer);
        // Cleared so a file left by the previous row cannot be sent.
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        auto files = WriteFirmware(file);
        Dev->Sent.clear();
        Messages.clear();
        Refresh({{"dev_ver", devVer}, {"app_ver", "4.1.1"}});
        Dev->Update();
        ASSERT_EQ(Dev->Sent.size(), 3u);
        EXPECT_EQ(Dev->Sent[2].Bytes, files[file]);
    }
}

TEST_F(QVDeviceTest, FailingFileStopsWithTheFatalText) {
    WriteFirmware();
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // The second send fails. The update stops there, shows the fatal text and releases its
    // three-step ticket after one increment.
    Dev->FailSendAt = 1;
    Dev->Update();
    EXPECT_EQ(Dev->Sent.size(), 2u);
    EXPECT_THAT(Messages, ElementsAre(UpdateFatalText, UpdateErrorText));
    EXPECT_THAT(Progress->Calls,
                ElementsAre("getTicket(3,interruptible,)", "incTicket(0,1)", "releaseTicket(0)"));
    EXPECT_THAT(Progress->Tickets, IsEmpty());
}

TEST_F(QVDeviceTest, RaisingTransferClearsTheUpdateAndReleasesTheTicket) {
    WriteFirmware();
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // An exception from the first send passes out of Update after the updating flag is cleared and
    // the ticket released, with no message shown.
    Dev->RaiseSendAt = 0;
    EXPECT_THROW(Dev->Update(), foundation::Exception);
    EXPECT_FALSE(Dev->IsBeingUpdated());
    EXPECT_THAT(Progress->Tickets, IsEmpty());
    EXPECT_THAT(Messages, IsEmpty());
}

TEST_F(QVDeviceTest, UpdateNeedsAnEthernetInterfaceThatReachesTheDevice) {
    WriteFirmware();
    // No interface is attached yet while the strings arrive.
    Refresh(CurrentStrings());
    Refresh({{"app_ver", "4.1.1"}});
    auto* usb = AddFakeIntf(Dev, "USB");
    (void)usb;
    // Three refusals, each with the Ethernet text and before BeforeUpdate is published: only USB,
    // Ethernet with Received false, and Ethernet that is unreachable.
    Dev->Update();
    auto* eth = AddFakeIntf(Dev, "Ethernet");
    eth->Received = false;
    Dev->Update();
    eth->Received = true;
    eth->Reachable = false;
    Dev->Update();
    EXPECT_THAT(Messages,
                ElementsAre(UpdateNeedsEthernetText, UpdateNeedsEthernetText, UpdateNeedsEthernetText));
    EXPECT_THAT(Dev->Sent, IsEmpty());
    EXPECT_THAT(Take(), ::testing::Not(::testing::Contains("BeforeUpdate")));
}

TEST_F(QVDeviceTest, ListenerAbortsBeforeTheUpdateWithItsText) {
    WriteFirmware();
    auto* eth = MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // BeforeUpdate carries the device, an abort flag and the text to show, preset to the error
    // text. A listener that sets the flag stops the update, and only its text is shown, before any
    // send or search.
    Listener->React = [&](const TGUID& T, const TMsgParams& P) {
        if (!(T == foundation::msgDevBeforeUpdate)) return;
        EXPECT_EQ(P[0], static_cast<void*>(static_cast<IDevice*>(Dev)));
        EXPECT_EQ(*static_cast<std::string*>(P[2]), UpdateErrorText);
        *static_cast<bool*>(P[1]) = true;
        *static_cast<std::string*>(P[2]) = "Stop the show first.";
    };
    Dev->Update();
    EXPECT_THAT(Messages, ElementsAre("Stop the show first."));
    EXPECT_THAT(Dev->Sent, IsEmpty());
    EXPECT_THAT(eth->Searches, IsEmpty());
}

TEST_F(QVDeviceTest, AfterUpdateReportsThePreviousVersion) {
    WriteFirmware();
    auto* eth = MakeCurrent();
    Refresh({{"app_ver", "4.1"}});
    std::string previous;
    // AfterUpdate carries the previous version text as parameter 1 and arrives while a search for
    // the rebooting device is on. After success, the search is switched off.
    Listener->React = [&](const TGUID& T, const TMsgParams& P) {
        if (T == foundation::msgDevBeforeUpdate) {
            EXPECT_THAT(eth->Searches, IsEmpty());
        }
        if (!(T == foundation::msgDevAfterUpdate)) return;
        previous = *static_cast<std::string*>(P[1]);
        EXPECT_THAT(eth->Searches, ElementsAre(true)); // searching while the device reboots
    };
    Dev->Update();
    // The expected text for dev_ver 0.9.35 and app_ver 4.1.
    EXPECT_EQ(previous, "9.35.4.1.0");
    EXPECT_EQ(Dev->PrevVersion().VApp, "4.1");
    EXPECT_THAT(eth->Searches, ElementsAre(true, false));
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));

    // A listener that reports a failure: its text is shown and the search goes on.
    Listener->React = [&](const TGUID& T, const TMsgParams& P) {
        if (!(T == foundation::msgDevAfterUpdate)) return;
        *static_cast<bool*>(P[2]) = true;
        *static_cast<std::string*>(P[3]) = "The device did not come back.";
    };
    Messages.clear();
    eth->Searches.clear();
    Dev->Update();
    EXPECT_THAT(Messages, ElementsAre("The device did not come back."));
    EXPECT_THAT(eth->Searches, ElementsAre(true));
}

TEST_F(QVDeviceTest, UpdateReenteredDuringTheTransferReturnsAtOnce) {
    WriteFirmware();
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // An Update called from inside a send returns at once without sending. The outer update still
    // sends its three files and reports success once.
    Dev->DuringSend = [&] { Dev->Update(); };
    Dev->Update();
    EXPECT_EQ(Dev->Sent.size(), 3u);
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
}

TEST_F(QVDeviceTest, FilesAreReadOnceSoTheCheckedBytesAreSent) {
    auto files = WriteFirmware();
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // The own file is overwritten after the first send, yet the third send carries the bytes
    // written at the start.
    Dev->DuringSend = [&] {
        if (Dev->Sent.size() != 1) return;
        std::ofstream(Folder / "updater5.dest", std::ios::binary) << "replaced while the device rebooted";
    };
    Dev->Update();
    ASSERT_EQ(Dev->Sent.size(), 3u);
    EXPECT_EQ(Dev->Sent[2].Bytes, files["updater5.dest"]);
}

TEST_F(QVDeviceTest, ClosingTheProgressWindowStopsBeforeTheNextFile) {
    WriteFirmware();
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // Closing progress during the first send ends the update before the second file, with the
    // fatal text. The close releases the ticket itself, so Update makes no further progress calls.
    Dev->DuringSend = [&] {
        if (Dev->Sent.size() == 1) {
            EXPECT_TRUE(Progress->Close()); // nothing of ours refuses the close
        }
    };
    Dev->Update();
    EXPECT_EQ(Dev->Sent.size(), 1u);
    EXPECT_THAT(Messages, ElementsAre(UpdateFatalText, UpdateErrorText));
    EXPECT_FALSE(Dev->IsBeingUpdated());
    // The close released the ticket: its number is not used again.
    EXPECT_THAT(Progress->Calls, ElementsAre("getTicket(3,interruptible,)"));
}

TEST_F(QVDeviceTest, UpdateWithoutAProgressWindow) {
    WriteFirmware();
    MakeCurrent();
    Refresh({{"app_ver", "4.1.1"}});
    // With no progress manager, the update still sends all files and succeeds.
    gProgress.reset();
    Dev->Update();
    EXPECT_EQ(Dev->Sent.size(), 3u);
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
}

TEST_F(QVDeviceTest, ContinuedFromAnOldDeviceKeepsItsMark) {
    MakeCurrent();
    // Continuing from an old device marks the state, then ends as an update that was not needed.
    Dev->UpdateContinueFromOldQVDevice();
    EXPECT_TRUE(Dev->State().Has(dsUpdateComesFromOldQVDevice));
    EXPECT_THAT(Messages, ElementsAre(UpdateNotNeededText, UpdateSuccessText));
}

// ---- Firmware files

TEST(DestWalkerTest, RecordsCarryTheirDataPaddedToSixteen) {
    TDestImage img;
    img.TypeCode = 5;
    img.Records = {{0x01020304u, std::vector<uint8_t>(20, 1)}, {0xA0000010u, std::vector<uint8_t>(16, 2)}};
    auto bytes = img.Bytes();
    TDestWalker walker(bytes);
    // Total and Sent add up the counts, 20 + 16 = 36. DataSize is each count rounded up to 16, and
    // the second record's data starts 5 bytes past the first record's padded data.
    EXPECT_EQ(walker.Total(), 36u);
    auto first = walker.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Address, 0x01020304u);
    EXPECT_EQ(first->Count, 20);
    EXPECT_EQ(first->DataOffset, 9u);
    EXPECT_EQ(first->DataSize, 32u);
    auto second = walker.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Address, 0xA0000010u);
    EXPECT_EQ(second->DataOffset, 9u + 32 + 5);
    EXPECT_EQ(second->DataSize, 16u);
    EXPECT_FALSE(walker.Next());
    EXPECT_TRUE(walker.Done());
    EXPECT_EQ(walker.Sent(), 36u);

    TMemoryStream s(bytes);
    // Type 5 matches the image's type code.
    EXPECT_TRUE(IsValidDestImage(s, 5));
    EXPECT_EQ(s.Bytes(), bytes); // the checksum test leaves the content as it was
}

TEST(DestWalkerTest, BrokenStructuresStopTheWalk) {
    TDestImage img;
    img.TypeCode = 5;
    img.Records = {{0, std::vector<uint8_t>(20, 1)}};
    auto good = img.Bytes();

    // Each walk stops with Broken set: when data runs into the trailer, when the records end
    // before Total is reached, or when there are too few bytes.
    auto truncated = good;
    truncated.erase(truncated.begin() + 20, truncated.begin() + 30); // data runs into the trailer
    TDestImage::Seal(truncated);
    TDestWalker cut(truncated);
    EXPECT_FALSE(cut.Next());
    EXPECT_TRUE(cut.Broken());

    TDestImage zeros; // records of no data never reach a total
    zeros.TypeCode = 5;
    zeros.Records = {{0, {}}, {0, {}}};
    zeros.Total = 1;
    auto z = zeros.Bytes();
    TDestWalker never(z);
    int n = 0;
    while (never.Next())
        ++n;
    // Both empty records are returned before the walk finds the total of 1 unreached.
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(never.Broken());
    TMemoryStream zs(z);
    EXPECT_FALSE(IsValidDestImage(zs, 5));

    foundation::TBytes tiny(11, 0);
    EXPECT_TRUE(TDestWalker(tiny).Broken());
}

// ---- Registry, persistence, folder

TEST_F(QVDeviceTest, RegistryOrderedByCodeAndReplacing) {
    // Registration keeps types sorted by code, and registering a code again replaces its info.
    // Creating a known type calls its constructor once, and an unknown type clears the pointer
    // passed in.
    int built = 0;
    auto constructor = [&](IPtr<IDevice>& ADevice) {
        ++built;
        // Every call builds type 7, and only type 7 is created below.
        ADevice = IPtr<IDevice>(Make<TTestDevice>(nullptr, TestInfo(7), foundation::NewMsgServer()));
    };
    for (TQVDeviceType t : {7, 2, 5})
        RegisterDeviceType(TestInfo(t), constructor);
    auto renamed = TestInfo(5);
    renamed.Name = "PX-20";
    RegisterDeviceType(renamed, constructor);

    std::vector<TQVDeviceType> types;
    std::vector<TDevInfo> infos;
    GetDeviceTypes(types, infos);
    EXPECT_THAT(types, ElementsAre(2, 5, 7));
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[1].Name, "PX-20");

    TDevInfo info;
    EXPECT_FALSE(GetDeviceTypeInfo(9, info));
    EXPECT_TRUE(GetDeviceTypeInfo(5, info));
    EXPECT_EQ(info.Name, "PX-20");

    // Starts non-null, so the clear by an unknown type can be seen.
    IPtr<IDevice> made = Ref;
    CreateDeviceOfType(9, made);
    EXPECT_FALSE(made); // cleared, nothing built
    CreateDeviceOfType(7, made);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->DevType(), 7);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(made->State().Has(dsIsNotConnectable)); // a new device starts not connectable
}

// The serial number is saved as an attribute even when empty, and loaded only while the device has
// none.
TEST_F(QVDeviceTest, SerialNumberSavedAndLoadedOnlyIntoAnEmptyOne) {
    auto node = foundation::CreateXMLNode(nullptr);
    Dev->SaveToXML(node.get());
    EXPECT_EQ(node->Attribute("SerialNumber")->GetAsStr(), "");

    auto saved = foundation::CreateXMLNode(nullptr);
    saved->AddAttribute("SerialNumber")->SetAsStr("AA:BB:CC");
    Dev->LoadFromXML(saved.get(), {});
    EXPECT_EQ(Dev->GetSerialNumber(), "AA:BB:CC");
    saved->Attribute("SerialNumber")->SetAsStr("DD:EE");
    Dev->LoadFromXML(saved.get(), {});
    EXPECT_EQ(Dev->GetSerialNumber(), "AA:BB:CC");
    auto again = foundation::CreateXMLNode(nullptr);
    Dev->SaveToXML(again.get());
    EXPECT_EQ(again->Attribute("SerialNumber")->GetAsStr(), "AA:BB:CC");
}

TEST(FirmwareFolderTest, BesideTheRunningProgram) {
    // The program's folder comes from /proc/self/exe, and the firmware folder is its Firmware
    // subfolder, both with trailing slashes.
    const auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::ProgramFolder(), exe.parent_path().string() + "/");
    EXPECT_EQ(ProgramFirmwareFolder(), exe.parent_path().string() + "/Firmware/");
}

// A launcher linked from elsewhere (a menu entry, /usr/bin) still finds the folder installed
// beside the program itself. The test starts itself again through such a link.
TEST(FirmwareFolderTest, ThroughASymlinkedLauncher) {
    // The child run prints the folder and stops.
    if (std::getenv("QVDEVICE_PRINT_FIRMWARE_FOLDER")) {
        std::printf("FOLDER=%s\n", ProgramFirmwareFolder().c_str());
        return;
    }
    const auto exe = fs::read_symlink("/proc/self/exe");
    // A link in a temporary folder stands in for a launcher installed elsewhere.
    const auto dir = fs::temp_directory_path() / ("qvdevice-launcher-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::create_symlink(exe, dir / "launcher");
    // Running from / keeps the working directory from leading to the folder, and the filter runs
    // only this test in the child.
    const std::string command = "cd / && QVDEVICE_PRINT_FIRMWARE_FOLDER=1 '" + (dir / "launcher").string() +
                                "' --gtest_filter=FirmwareFolderTest.ThroughASymlinkedLauncher";
    std::string output;
    if (FILE* child = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, child))
            output += buf;
        ::pclose(child);
    }
    // Removed before checking, so a failed expectation leaves nothing behind.
    fs::remove_all(dir);
    // The child must report the real program's folder, not the folder holding the link.
    EXPECT_THAT(output, ::testing::HasSubstr("FOLDER=" + exe.parent_path().string() + "/Firmware/\n"));
}
