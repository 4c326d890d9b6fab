// A show event against an independent peer: the real OSC show output sends to liblo's oscdump on
// loopback (a free port), and oscdump's print-out shows the play and the stop in that order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/posix/PosixUdp.h"
#include "scheduler/Events.LaunchShow.h"
#include "tests/scheduler/SchedulerFixture.h"
#include "tests/support/NetNs.h"
#include "tests/support/PxsimProcess.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace schedtest;
using platform::EncodeTime;
using testsupport::Capture;
using testsupport::ReadFile;

// Fixture that starts the UDP, OSC and DMX output modules for each test and gives it a temporary
// folder for peer logs, removed again in TearDown.
class ShowOSCPeer : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        Modules.Start({apps::parts::PosixUdp(), apps::parts::OSCServerList(), apps::parts::DMXOutputs(),
                       apps::parts::OSCMethods(), apps::parts::OSCServers(), apps::parts::OSCOutputs()});
        // The process id in the folder name keeps test processes running at the same time from
        // sharing one oscdump log.
        Dir = std::filesystem::temp_directory_path() / ("lumacue-showosc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        Modules.Finalize();
        std::filesystem::remove_all(Dir);
        SchedulerTest::TearDown();
    }
    apps::TModuleSet Modules;
    std::filesystem::path Dir;
};

TEST_F(ShowOSCPeer, OscdumpSeesTheShowPlayedThenStopped) {
    if (!testsupport::HaveProgram("oscdump"))
        GTEST_SKIP() << "liblo-tools is not installed (scripts/install-deps installs it)";
    const uint16_t dumpPort = testsupport::FreeUdpPort();
    const std::string port = std::to_string(dumpPort);
    const auto log = Dir / "oscdump.log";
    testsupport::TChild dump("exec oscdump -L " + port, log);
    // Polls until ss lists a UDP listener on the port, so the show output does not send before
    // oscdump has bound it.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return Capture("ss -Hlun sport = :" + port).find(":" + port) != std::string::npos; }, 10000))
        << ReadFile(log);

    auto output = dmx::NewOSCShowOutput("127.0.0.1", dumpPort, testsupport::FreeUdpPort());
    auto intf = foundation::Supports<dmx::IDMXInterface>(output);
    intf->SetActive(true);

    TEventsLauncher L;
    auto* e = L.AddEvent<TEventLaunchShow>();
    // SetShow takes a zero-based index, so index 2 is expected to come out as "/dmx/play/show i 3"
    // in the dump.
    e->SetShow(3 - 1); // the user's show 3
    e->SetHardwareID("127.0.0.1:" + port);
    e->Schedule().SetTimeOn(EncodeTime(20, 0));
    e->Schedule().SetTimeOff(EncodeTime(20, 30));
    // Half a second before 20:00, so advancing by 1000 crosses TimeOn exactly once and triggers
    // the play.
    Loop.SetLocalNow(Monday(19, 59, 59, 500));
    L.SetActive(true);
    Loop.Advance(1000);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return ReadFile(log).find("/dmx/play/show i 3") != std::string::npos; }, 10000))
        << ReadFile(log);
    // The same half-second step now crosses TimeOff at 20:30, which should send the stop.
    Loop.SetLocalNow(Monday(20, 29, 59, 500));
    Loop.Advance(1000);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return ReadFile(log).find("/dmx/play/show/stop") != std::string::npos; }, 10000))
        << ReadFile(log);
    L.SetActive(false);
    intf->SetActive(false);

    const std::string dumped = ReadFile(log);
    // Both strings were already asserted present, so neither find returns npos and the comparison
    // checks their order.
    EXPECT_LT(dumped.find("/dmx/play/show i 3"), dumped.find("/dmx/play/show/stop")) << dumped;
    // Played once and stopped once.
    size_t plays = 0;
    // The trailing space matches play lines but not "/dmx/play/show/stop"; ++at moves past each
    // hit so the search goes on.
    for (size_t at = 0; (at = dumped.find("/dmx/play/show ", at)) != std::string::npos; ++at)
        ++plays;
    EXPECT_EQ(plays, 1u) << dumped;
    // The scheduler must have recorded no errors during the run.
    EXPECT_EQ(Errors, std::vector<std::string>{});
}

} // namespace
