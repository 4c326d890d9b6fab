// The OSC device against an independent peer: liblo's oscdump plays a device that never answers,
// inside a network namespace the test makes and removes.
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "devices/QV.OSCDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/NetNs.h"
#include "tests/support/ScriptedOSCServer.h"
#include "tests/support/WaitFor.h"

using namespace devices;
using foundation::Make;
using foundation::Supports;
using testsupport::Capture;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;
using testsupport::WaitFor;

namespace {

// Counts overlapping matches, because each search resumes one character after the last hit:
// Count("aaa", "aa") is 2, not 1.
size_t Count(const std::string& Text, const std::string& What) {
    size_t n = 0;
    for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1))
        ++n;
    return n;
}

} // namespace

// oscdump listens but never replies, so the device's connection attempt must fail after it
// announces its port and renegotiates six times. The test is skipped when the tool is missing or
// no network namespace can be made.
TEST(OSCDevicePeers, ASilentDeviceIsToldThePortThenAskedSixTimesToRenegotiate) {
    if (!HaveProgram("oscdump"))
        GTEST_SKIP() << "liblo-tools is not installed (scripts/install-deps installs it)";
    // The process id keeps the namespace and temp directory names apart between runs on the same
    // machine.
    const std::string suffix = std::to_string(::getpid());
    TNetNs ns("lumacue-oscdev-" + suffix);
    if (!ns.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";

    platform::testing::TVirtualLoop loop;
    apps::TModuleSet modules;
    modules.Start({apps::parts::PosixUdp(), apps::parts::MsgServer(), apps::parts::DeviceTypes(),
                   apps::parts::OSCMethods(), apps::parts::OSCServerList(), apps::parts::OSCServers()});
    std::vector<std::string> errors;
    platform::SetExceptionHandler(
        [&](std::exception_ptr E) { errors.push_back(platform::ExceptionText(E)); });
    const auto dir = std::filesystem::temp_directory_path() / ("lumacue-oscdev-" + suffix);
    std::filesystem::create_directories(dir);
    const auto dumpLog = dir / "oscdump.log";
    {
        // oscdump listens on UDP 47300 inside the namespace and prints what it receives to
        // dumpLog, which is the only record of what the device sent.
        TChild dump(ns.Exec("oscdump -L 47300"), dumpLog);
        // Waits until ss shows the socket bound, so the device's first packet is not sent before
        // oscdump can receive it.
        ASSERT_TRUE(WaitFor(
            [&] { return Capture(ns.Exec("ss -Hlun sport = :47300")).find("47300") != std::string::npos; },
            10000))
            << ReadFile(dumpLog);

        auto transport = Supports<osc::IOSCServer_UDP>(osc::CreateOSCServer_UDP(nullptr));
        {
            // The namespace is entered only around SetUDP, so the ports it sets up (local 47301,
            // remote 47300) are on the namespace's loopback, where oscdump listens.
            TNetNs::TEnter inside(ns);
            transport->SetUDP(47301, 47300, "127.0.0.1");
        }
        TDevInfo info;
        info.DevType = 5;
        info.Name = "PX-Test";
        info.VAppCurrent = "4.1.2";
        IPtr<IDevice> dev;
        CreateOSCDevice(
            nullptr, info, foundation::NewMsgServer(), dev, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        auto* intf = Make<testsupport::TScriptedMediaIntf>(dev.get(), "Ethernet", transport);
        dev->AddHwIntf(intf);

        // Connect returns only after the renegotiation retries are spent, and gives false because
        // nothing answers.
        EXPECT_FALSE(dev->Connect());
        ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(dumpLog), "/osc/flow") >= 6; }, 10000))
            << ReadFile(dumpLog);
        const std::string dumped = ReadFile(dumpLog);
        // The port announcement carries the local port 47301 and must precede the first
        // renegotiation.
        const size_t fport = dumped.find("/osc/fport i 47301");
        ASSERT_NE(fport, std::string::npos) << dumped;
        EXPECT_LT(fport, dumped.find("/osc/flow")) << dumped;
        EXPECT_EQ(Count(dumped, "/osc/flow iiTT 0 0"), 6u) << dumped;
        // Seven is the one port announcement plus the six renegotiations.
        EXPECT_EQ(Count(dumped, "/osc/"), 7u) << dumped; // nothing else was sent
        // Device and transport are released inside the block, before oscdump is stopped at the
        // closing brace and before the modules are finalized.
        dev.reset();
        transport.reset();
    }
    modules.Finalize();
    platform::SetExceptionHandler(nullptr);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(errors.empty());
}
