// The OSC device end to end against pxsim on loopback (127.0.0.2), on Qt's loop with real sockets:
// connection, the acknowledged channel, restarts and whole firmware updates from the fixture files,
// with the stand-in Ethernet medium finding the device again after each restart.
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "devices/QV.OSCDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/IoC.MsgServer.h"
#include "foundation/Text.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/NetNs.h"
#include "tests/support/PxsimProcess.h"
#include "tests/support/RecordingProgress.h"
#include "tests/support/WaitFor.h"
#include "tools/common/StandInEthernet.h"
#include "uiseams/Dialogs.h"

using namespace devices;
using foundation::Make;
using foundation::SplitList;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::TPxsim;
using testsupport::WaitFor;

namespace {

// The device side of pxsim that these tests use; an older pxsim lacks some of it.
const std::vector<std::string> DeviceFlags = {
    "--devtype",    "--dev-ver",   "--app-ver",      "--mem-state",      "--options",
    "--pass-flags", "--reboot-ms", "--firmware-out", "--update-app-ver", "--renegotiate-ignore"};

foundation::TBytes FileBytes(const std::filesystem::path& P) {
    std::ifstream f(P, std::ios::binary);
    return foundation::TBytes(std::istreambuf_iterator<char>(f), {});
}

// The record bytes of an update file as the device receives them: from the first record's
// address to the last record's padded data.
foundation::TBytes RecordBytes(const std::string& AFile) {
    const auto image = FileBytes(std::string(FIRMWARE_DIR) + AFile);
    TDestWalker walker(image);
    size_t end = TDestWalker::HeaderSize;
    while (auto r = walker.Next())
        end = r->DataOffset + r->DataSize;
    EXPECT_TRUE(walker.Done()) << AFile;
    return foundation::TBytes(image.begin() + TDestWalker::HeaderSize, image.begin() + long(end));
}

// A progress window whose user closes it during the Nth transfer, once records have gone through.
class TClosingProgress : public testsupport::TRecordingProgress {
public:
    int CloseDuringTransfer = 0; // 0: never
    void setTicket(int32_t ATicket, int32_t APosition) override {
        TRecordingProgress::setTicket(ATicket, APosition);
        if (CloseDuringTransfer == 0 || FClosing) return;
        int transfers = 0;
        for (const auto& c : Calls)
            if (c.find(",Updating)") != std::string::npos) ++transfers;
        if (transfers != CloseDuringTransfer) return;
        FClosing = true;
        platform::Post([this] { Closed = Close(); });
    }
    bool Closed = false;

private:
    bool FClosing = false;
};

IPtr<ui::IProgressManager> gProgress;

class OSCDevicePxsim : public ::testing::Test {
protected:
    OSCDevicePxsim() {
        Modules.Start({apps::parts::PosixUdp(), apps::parts::MsgServer(), apps::parts::DeviceTypes(),
                       apps::parts::OSCMethods(), apps::parts::OSCServerList(), apps::parts::OSCServers()});
        platform::SetExceptionHandler(
            [this](std::exception_ptr E) { Errors.push_back(platform::ExceptionText(E)); });
        platform::ShowMessage = [this](const std::string& Text) { Messages.push_back(Text); };
        ui::AskYesNo = [](const std::string&) { return true; };
        Progress = Make<TClosingProgress>();
        gProgress = IPtr<ui::IProgressManager>(Progress);
        ui::GetProgressManager = [] { return gProgress; };
        FirmwareFolder = [] { return std::string(FIRMWARE_DIR); };
        Dir = std::filesystem::temp_directory_path() / ("lumacue-oscdev-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    ~OSCDevicePxsim() override {
        Dev.reset();
        Sim.reset();
        Modules.Finalize();
        FirmwareFolder = ProgramFirmwareFolder;
        ui::GetProgressManager = SavedProgress;
        gProgress.reset();
        ui::AskYesNo = nullptr;
        platform::ShowMessage = nullptr;
        platform::SetExceptionHandler(nullptr);
        std::filesystem::remove_all(Dir);
        EXPECT_THAT(Errors, IsEmpty());
    }

    // pxsim on a free port of 127.0.0.2 with these options, and a device of type 18 that knows it
    // by its answer to "/osc/info". False (after a failed assertion) when either did not work.
    bool Start(std::vector<std::string> Args, const std::string& AppCurrent = "4.1.8") {
        Args.insert(Args.begin(), {PXSIM_PATH, "--listen", "127.0.0.2:0", "--devtype", "18"});
        if (Ns) Args.insert(Args.begin(), {IpPath(), "netns", "exec", Ns->Name()});
        Sim = std::make_unique<TPxsim>(Args);
        if (!Sim->Listening() || Sim->Port() == 0) {
            ADD_FAILURE() << "pxsim did not start: " << Sim->Output();
            return false;
        }
        TDevInfo info;
        info.DevType = 18;
        info.Name = "PX-40";
        info.VAppCurrent = AppCurrent;
        CreateOSCDevice(
            nullptr, info, foundation::NewMsgServer(), Dev, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        {
            std::optional<testsupport::TNetNs::TEnter> inside;
            if (Ns) inside.emplace(*Ns);
            Intf = tools::AttachStandInEthernet(Dev.get(), "127.0.0.2", Sim->Port(),
                                                testsupport::FreeUdpPort(), true);
        }
        Intf->GetOSCServer()->SetOnOSCBeforeSend(
            [this](osc::IOSCServer*, osc::IOSCMethod* M) { Sent.push_back(Text(M)); });
        if (!WaitFor([&] { return Intf->Answers() > 0; })) {
            ADD_FAILURE() << "no answer to /osc/info: " << Sim->Output();
            return false;
        }
        return true;
    }

    static std::string IpPath() {
        std::string path = testsupport::Capture("command -v ip");
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        return path;
    }

    static std::string Text(osc::IOSCMethod* M) {
        std::string t = M->GetOSCMethodAddress();
        for (int32_t i = 0; i < M->GetOSCParameterCount(); ++i) {
            auto p = M->getParameters(i);
            if (p->GetParamType() == osc::opInteger) t += " " + std::to_string(p->GetAsInt());
            if (p->GetParamType() == osc::opTrue) t += " T";
            if (p->GetParamType() == osc::opFalse) t += " F";
        }
        return t;
    }
    size_t Count(const std::string& AText) const {
        return size_t(std::count(Sent.begin(), Sent.end(), AText));
    }
    foundation::TBytes Image(int Target) const {
        return FileBytes(Dir / ("image-" + std::to_string(Target) + ".bin"));
    }

    platform::qt::TQtLoop Loop;
    apps::TModuleSet Modules;
    decltype(ui::GetProgressManager) SavedProgress = ui::GetProgressManager;
    std::vector<std::string> Errors, Messages, Sent;
    TClosingProgress* Progress = nullptr;
    std::filesystem::path Dir;
    testsupport::TNetNs* Ns = nullptr; // where pxsim and our socket live; none: this machine's loopback
    std::unique_ptr<TPxsim> Sim;
    IPtr<IDevice> Dev;
    tools::TStandInEthernetIntf* Intf = nullptr;
};

#define SKIP_WITHOUT_DEVICE_SIDE()                                                                           \
    if (const auto flag = testsupport::MissingPxsimOption(PXSIM_PATH, DeviceFlags); !flag.empty())           \
    GTEST_SKIP() << "pxsim has no " << flag << " yet: its device side is not built"

} // namespace

TEST_F(OSCDevicePxsim, ConnectsWithTheDeviceOptionsAndPasswordFlagsAndDisconnectsAcknowledged) {
    SKIP_WITHOUT_DEVICE_SIDE();
    ASSERT_TRUE(Start({"--options", "37", "--pass-flags", "3"}));
    ASSERT_TRUE(Dev->Connect());
    ASSERT_TRUE(WaitFor([&] { return Dev->GetOptions() == 37 && Dev->GetPasswordFlags() == 3; }))
        << Dev->GetOptions() << " " << Dev->GetPasswordFlags();
    EXPECT_EQ(DeviceStateText(Dev.get()), "Connected");
    // The device's options are taken, not sent back.
    EXPECT_EQ(Count("/osc/setOptions 37"), 0u);

    Dev->Disconnect();
    EXPECT_FALSE(Dev->IsConnected());
    EXPECT_FALSE(foundation::Supports<IOSCDevice>(Dev)->IsSendingReliableData());
    // Acknowledged: the retries did not give up on it.
    EXPECT_FALSE(Dev->IsNotResponding());
    EXPECT_EQ(Count("/osc/disconnect"), 1u);
    EXPECT_EQ(Count("/osc/flow 0 0 T T"), 1u);
    EXPECT_TRUE(Sim->WaitFor("disconnect", 2000)) << Sim->Output(); // the device ended the session
}

TEST_F(OSCDevicePxsim, ADeviceIgnoringTwoRenegotiationsConnectsOnTheThird) {
    SKIP_WITHOUT_DEVICE_SIDE();
    ASSERT_TRUE(Start({"--renegotiate-ignore", "2"}));
    ASSERT_TRUE(Dev->Connect());
    EXPECT_EQ(Count("/osc/flow 0 0 T T"), 3u);
    // The first reliable packet after it is number 1, and it is acknowledged.
    Dev->Disconnect();
    EXPECT_EQ(Count("/osc/flow 1 0 F T"), 1u);
    EXPECT_FALSE(Dev->IsNotResponding());
}

TEST_F(OSCDevicePxsim, AFullUpdateLeavesTheFilesRecordsOnTheDeviceAndTheDeviceUpdated) {
    SKIP_WITHOUT_DEVICE_SIDE();
    for (int memState : {0, 3}) {
        SCOPED_TRACE("mem_state " + std::to_string(memState));
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        Messages.clear();
        ASSERT_TRUE(
            Start({"--dev-ver", "0.9.35", "--app-ver", "4.1.2", "--update-app-ver", "4.1.8", "--mem-state",
                   std::to_string(memState), "--reboot-ms", "200", "--firmware-out", Dir.string()}));
        ASSERT_FALSE(Dev->IsUpdated());
        Dev->Update();
        EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
        // mem_state 3: the boot updater is not sent.
        if (memState == 0)
            EXPECT_EQ(Image(0), RecordBytes("updater.dest"));
        else
            EXPECT_FALSE(std::filesystem::exists(Dir / "image-0.bin"));
        EXPECT_EQ(Image(35), RecordBytes("updaterB.dest"));
        EXPECT_EQ(Image(4), RecordBytes("updater18.dest"));
        EXPECT_TRUE(Dev->IsUpdated());
        EXPECT_EQ(Dev->GetVApp(), "4.1.8");
        EXPECT_EQ(Dev->GetMemoryState(), 0);
        EXPECT_FALSE(Dev->IsRebooting());
        Dev.reset();
    }
}

TEST_F(OSCDevicePxsim, AnInterruptedUpdateLeavesMemoryState1AndTheNextUpdateRunsDespiteCurrentVersions) {
    SKIP_WITHOUT_DEVICE_SIDE();
    // Boot loader 34: out of date, so the update runs; the application is current.
    ASSERT_TRUE(Start({"--dev-ver", "0.9.34", "--app-ver", "4.1.8", "--update-app-ver", "4.1.8",
                       "--mem-state", "0", "--reboot-ms", "200", "--firmware-out", Dir.string()}));
    ASSERT_FALSE(Dev->IsUpdated());
    Progress->CloseDuringTransfer = 3; // the application image, after the boot loader went in
    Dev->Update();
    EXPECT_TRUE(Progress->Closed);
    EXPECT_THAT(Messages, Contains(UpdateFatalText));
    ASSERT_TRUE(WaitFor([&] { return !Dev->IsRebooting(); })) << Sim->Output();
    EXPECT_EQ(Dev->GetMemoryState(), 1);
    EXPECT_EQ(Dev->GetVBoot(), 35);
    EXPECT_TRUE(Dev->IsUpdated());
    EXPECT_FALSE(std::filesystem::exists(Dir / "image-4.bin"));

    Messages.clear();
    Progress->CloseDuringTransfer = 0;
    Dev->Update();
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
    EXPECT_THAT(Messages, Not(Contains(UpdateNotNeededText)));
    EXPECT_EQ(Image(0), RecordBytes("updater.dest"));
    EXPECT_EQ(Image(4), RecordBytes("updater18.dest"));
    EXPECT_EQ(Dev->GetMemoryState(), 0);
}

namespace {

struct TPacket {
    std::vector<std::string> Paths, Formats, Floats, Ints, Blobs;
};

} // namespace

// Wireshark's OSC dissector reads a whole update: every reliable bundle leads with "/osc/flow"
// (i, i, and two booleans), and every "/osc/update" record is ",fiib" with its data padded to 16 bytes.
TEST_F(OSCDevicePxsim, WiresharkReadsTheTransferAsReliableBundlesOfPaddedRecords) {
    SKIP_WITHOUT_DEVICE_SIDE();
    if (!testsupport::HaveProgram("tshark"))
        GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
    testsupport::TNetNs ns("lumacue-oscupd-" + std::to_string(::getpid()));
    if (!ns.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
    Ns = &ns;
    const auto pcap = Dir / "update.pcap", captureLog = Dir / "tshark.log";
    testsupport::TChild capture(
        ns.Exec("tshark -i lo -f 'udp and dst host 127.0.0.2' -a duration:120 -w " + pcap.string()),
        captureLog);
    ASSERT_TRUE(WaitFor(
        [&] { return testsupport::ReadFile(captureLog).find("Capture started") != std::string::npos; },
        20000))
        << testsupport::ReadFile(captureLog);

    const auto firmware = Dir / "firmware";
    std::filesystem::create_directories(firmware);
    ASSERT_TRUE(Start({"--dev-ver", "0.9.35", "--app-ver", "4.1.2", "--update-app-ver", "4.1.8",
                       "--mem-state", "3", "--reboot-ms", "200", "--firmware-out", firmware.string()}));
    Dev->Update();
    EXPECT_THAT(Messages, ElementsAre(UpdateSuccessText));
    Dev.reset();
    testsupport::Pump(200); // the last answers reach the capture
    capture.Signal(SIGINT);
    ASSERT_TRUE(capture.Wait(20000)) << testsupport::ReadFile(captureLog);

    const std::string fields = testsupport::Capture(
        "tshark -r " + pcap.string() +
        " --enable-heuristic osc_udp -T fields -E occurrence=a -E aggregator='|' -e osc.message.header.path"
        " -e osc.message.header.format -e osc.message.float -e osc.message.int32 -e osc.message.blob.size");
    std::vector<TPacket> packets;
    for (const auto& line : foundation::SplitLines(fields)) {
        auto columns = SplitList(line, '\t');
        columns.resize(5);
        packets.push_back({SplitList(columns[0], '|'), SplitList(columns[1], '|'), SplitList(columns[2], '|'),
                           SplitList(columns[3], '|'), SplitList(columns[4], '|')});
    }
    size_t bundles = 0, records = 0, bytes = 0, starts = 0;
    for (const auto& p : packets) {
        if (p.Paths.size() < 2) continue; // single messages: info, port, renegotiation, restart
        ++bundles;
        ASSERT_EQ(p.Paths.front(), "/osc/flow") << fields;
        // Booleans travel as their tags: Renegotiate IDs false, Requiered Answer true.
        ASSERT_EQ(p.Formats.front(), ",iiFT") << fields;
        if (p.Paths[1] != "/osc/update") continue;
        ASSERT_EQ(p.Formats.at(1), ",fiib") << fields;
        ASSERT_EQ(p.Ints.size(), 4u) << fields; // the flow's two numbers, NumBytes, Ver_Addr
        const int numBytes = std::stoi(p.Ints[2]), blob = std::stoi(p.Blobs.at(0));
        if (p.Floats.at(0) == "1") {
            ++starts;
            EXPECT_EQ(blob, 0) << fields;
        } else {
            ++records;
            bytes += size_t(numBytes);
            EXPECT_EQ(blob, (numBytes + 15) / 16 * 16) << fields;
            EXPECT_GT(numBytes, 0);
        }
    }
    // mem_state 3: the boot loader's file (3 records, 249 bytes) and the application's (8, 822).
    EXPECT_EQ(starts, 2u);
    EXPECT_EQ(records, 11u);
    EXPECT_EQ(bytes, 249u + 822u);
    EXPECT_EQ(bundles, records + starts); // nothing else went reliably
    Sim.reset();
    Ns = nullptr;
}
