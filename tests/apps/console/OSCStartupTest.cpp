// The console's --osc option's command line, and the show-memory output end to end against pxsim
// on loopback, on Qt's loop with real sockets. Every port is chosen free at run time.
#include "apps/common/OSCStartup.h"
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/Exceptions.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/PxsimProcess.h"
#include "tests/support/WaitFor.h"
#include "uiseams/Intf.Progress.h"

using namespace dmx;
using console::ParseOSCSpec;
using foundation::Supports;
using testsupport::FreeUdpPort;

// ParseOSCSpec takes "address:port" with an optional ":type", and "PX-40" is the type when none is
// given. Every string in the rejected list must give an empty result: no port, an empty port, 0 or
// 65536 (outside 1..65535), a sign, an empty or extra third field, a host name, an octet with a
// leading zero, or a leading space.
TEST(OSCSpec, AcceptsAnAddressAPortFromOneAndAType) {
    auto a = ParseOSCSpec("192.168.1.30:9000");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Address, "192.168.1.30");
    EXPECT_EQ(a->Port, 9000);
    EXPECT_EQ(a->Type, "PX-40");
    auto b = ParseOSCSpec("127.0.0.1:65535:PX-40 Plus");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Port, 65535);
    EXPECT_EQ(b->Type, "PX-40 Plus");
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:-1",
                            "127.0.0.1:9000:", "127.0.0.1:9000:1:2", "host:9000", "010.0.0.1:9000",
                            " 127.0.0.1:9000", "127.0.0.1:+9000"})
        EXPECT_FALSE(ParseOSCSpec(bad)) << bad;
}

namespace {

// pxsim started on a free port of loopback; Port stays 0 when it does not say it listens.
class TPxsim : public testsupport::TPxsim {
public:
    // The base is built from the arguments WithListen has already prefixed, so the system picks
    // pxsim's port. Port copies the base's reported port only when pxsim says it listens. The call
    // is qualified because the data member Port hides the base's Port().
    explicit TPxsim(std::vector<std::string> args) : testsupport::TPxsim(WithListen(std::move(args))) {
        if (Listening()) Port = testsupport::TPxsim::Port();
    }
    // Zero means pxsim never reported listening, and every test asserts it is non-zero before
    // opening an output.
    uint16_t Port = 0;

private:
    static std::vector<std::string> WithListen(std::vector<std::string> args) {
        args.insert(args.begin(), {PXSIM_PATH, "--listen", "127.0.0.1:0"});
        return args;
    }
};

// A file that cannot be opened gives an empty byte vector, because the stream yields no
// characters.
foundation::TBytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return foundation::TBytes(std::istreambuf_iterator<char>(f), {});
}

// A progress window that the "user" interrupts after a while, on the loop.
class TInterruptingProgress : public foundation::TIaAObject, public virtual ui::IProgressManager {
public:
    // Answers for IProgressManager itself and hands every other interface to the base object.
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<ui::IProgressManager>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    // Tickets that come without an interrupt callback are refused with -1.
    int32_t getTicket(int32_t, const std::string&) override { return -1; }
    // Arms FUser, so the callback runs on the loop once the timer's interval passes. The timer is
    // disabled before the callback runs, so it fires only once. Returns ticket 1.
    int32_t getTicket(int32_t, ui::TInterruptEvent AOnInterrupt, const std::string&) override {
        FUser.OnTimer = [this, on = std::move(AOnInterrupt)] {
            FUser.SetEnabled(false);
            on();
        };
        FUser.SetEnabled(true);
        return 1;
    }
    int32_t getTicket(int32_t, ui::TCanInterruptEvent, const std::string&, ui::TInterruptEvent) override {
        return -1;
    }
    // Progress counts are ignored; these tests only need the interrupt.
    void incTicket(int32_t, int32_t) override {}
    void setTicket(int32_t, int32_t) override {}
    void releaseTicket(int32_t) override {}
    void releaseAndIncTicket(int32_t, int32_t) override {}

private:
    // Stays idle until the interruptible getTicket arms it.
    platform::TTimer FUser{500};
};

// Kept global so the lambda installed into ui::GetProgressManager can return it without capturing
// anything; the fixture's destructor releases it.
IPtr<ui::IProgressManager> GProgress;

// Loop is declared before Modules, so the Qt loop exists before the constructor body starts the
// modules. Loop is also destroyed after every other member.
class OSCEndToEnd : public ::testing::Test {
protected:
    OSCEndToEnd() {
        Modules.Start({apps::parts::PosixUdp(), apps::parts::OSCServerList(), apps::parts::DMXOutputs(),
                       apps::parts::OSCMethods(), apps::parts::OSCServers(), apps::parts::OSCOutputs()});
        Dir = std::filesystem::temp_directory_path() / ("osc_e2e_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    // Storage and Device are dropped before Modules.Finalize, so the output goes before the
    // registries it was made from. The saved progress hook is then put back.
    ~OSCEndToEnd() override {
        Storage.reset();
        Device.reset();
        ui::GetProgressManager = SavedProgress;
        GProgress.reset();
        Modules.Finalize();
        std::filesystem::remove_all(Dir);
    }

    // Our output to Sim, active; true once pxsim's initial report of its state has come in.
    bool Open(const TPxsim& Sim) {
        // Our reply port is a second free port, so parallel runs do not collide.
        Device = NewOSCShowOutput("127.0.0.1", Sim.Port, FreeUdpPort());
        Storage = Supports<IDMXStorageInterface>(Device);
        if (!Storage) return false;
        Storage->SetActive(true);
        // Every channel change reported by the controller is recorded as a (channel, value) pair.
        Storage->SetOnDMXChanged([this](int32_t ch, int32_t v) { Reports.emplace_back(ch, v); });
        Supports<osc::IOSCServer>(Device)->SetOnOSCBeforeSend(
            [this](osc::IOSCServer*, osc::IOSCMethod* m) { Sent.push_back(m->GetOSCMethodAddress()); });
        // Pumps the loop so that pxsim's first state report is handled. The records are then
        // cleared, so tests see only their own traffic.
        testsupport::Pump(300);
        Reports.clear();
        Sent.clear();
        return true;
    }

    std::string File(const std::string& name) const { return (Dir / name).string(); }

    platform::qt::TQtLoop Loop;
    apps::TModuleSet Modules;
    // Captured when the fixture is built, before any test replaces the hook.
    decltype(ui::GetProgressManager) SavedProgress = ui::GetProgressManager;
    std::filesystem::path Dir;
    IPtr<IDMXNamedInterfaceDelegate> Device;
    IPtr<IDMXStorageInterface> Storage;
    std::vector<std::pair<int, int>> Reports;
    std::vector<std::string> Sent;
};

} // namespace

// pxsim clamps values to 0..100. Setting channel 0 to 128 sends a single /dmx/ch/1, showing
// channels are 1-based on the wire. pxsim reports 100 back, and the storage takes 100 without
// sending a second message.
TEST_F(OSCEndToEnd, AFaderChangeIsAcknowledgedAndNothingGoesBack) {
    TPxsim sim({"--clamp", "0:100"});
    ASSERT_NE(sim.Port, 0);
    ASSERT_TRUE(Open(sim));
    Storage->setDMXCh(0, 128);
    EXPECT_EQ(Sent, std::vector<std::string>{"/dmx/ch/1"});
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Reports.empty(); }));
    // Extra pumping, so a late echo would show up in Sent.
    testsupport::Pump(100);
    // The controller held 100: the fader moves there, and the acknowledgement is not sent back.
    EXPECT_EQ(Reports, (std::vector<std::pair<int, int>>{{0, 100}}));
    EXPECT_EQ(Storage->getDMXCh(0), 100);
    EXPECT_EQ(Sent.size(), 1u);
}

TEST_F(OSCEndToEnd, EveryReportModeReachesTheFaders) {
    // Each mode gets a fresh pxsim and device, and both are released at the end of each pass.
    // SetAllFull must go out as one /dmx/set/set, and then every channel must settle at the clamp
    // value 100.
    for (const char* mode : {"channels", "arrays", "blob"}) {
        TPxsim sim({"--clamp", "0:100", "--report", mode});
        ASSERT_NE(sim.Port, 0) << mode;
        ASSERT_TRUE(Open(sim)) << mode;
        Storage->SetAllFull();
        EXPECT_TRUE(testsupport::WaitFor([&] {
            const auto dmx = Storage->GetDMX();
            return std::all_of(dmx.begin(), dmx.end(), [](uint8_t v) { return v == 100; });
        })) << mode;
        EXPECT_EQ(Sent, std::vector<std::string>{"/dmx/set/set"}) << mode;
        Storage->SetActive(false);
        Storage.reset();
        Device.reset();
    }
}

TEST_F(OSCEndToEnd, BackupAndRestoreMatchPxsimsOwnMemoryFile) {
    // The first pass compares our backup with the memory file pxsim writes itself. The second pass
    // restores our backup into a blank pxsim, and the file it writes must be identical.
    const std::string theirs = File("theirs.bin"), ours = File("ours.bin"), restored = File("restored.bin");
    {
        TPxsim sim({"--seed-memory", "4", "--save-memory", theirs, "--delay", "3:50"});
        ASSERT_NE(sim.Port, 0);
        ASSERT_TRUE(Open(sim));
        Storage->SaveCuesToFile(ours);
        Storage->SetActive(false);
        Storage.reset();
        Device.reset();
        // pxsim writes its memory file as it ends, so the file comparisons must come after End; 0
        // is its exit status.
        EXPECT_EQ(sim.End(), 0);
    }
    // 52500 is 100 + 100 × 524, the shows table plus 100 scene records.
    ASSERT_EQ(ReadFile(ours).size(), 52500u);
    EXPECT_EQ(ReadFile(ours), ReadFile(theirs));
    {
        TPxsim sim({"--save-memory", restored, "--delay", "3:50"});
        ASSERT_NE(sim.Port, 0);
        ASSERT_TRUE(Open(sim));
        Storage->LoadCuesFromFile(ours);
        Storage->SetActive(false);
        Storage.reset();
        Device.reset();
        EXPECT_EQ(sim.End(), 0);
    }
    EXPECT_EQ(ReadFile(restored), ReadFile(ours));
}

TEST_F(OSCEndToEnd, AnInterruptedBackupLeavesThePreviousFile) {
    // The backup must throw EAbort once the progress timer fires, and the file written before it
    // must keep its contents.
    TPxsim sim({"--seed-memory", "2", "--drop", "100"});
    ASSERT_NE(sim.Port, 0);
    ASSERT_TRUE(Open(sim));
    const std::string path = File("previous.bin");
    std::ofstream(path, std::ios::binary) << "previous backup";
    // Installed after Open, so only the backup asks for an interruptible ticket.
    GProgress = IPtr<ui::IProgressManager>(foundation::Make<TInterruptingProgress>());
    ui::GetProgressManager = [] { return GProgress; };
    EXPECT_THROW(Storage->SaveCuesToFile(path), foundation::EAbort);
    const auto kept = ReadFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous backup");
}
