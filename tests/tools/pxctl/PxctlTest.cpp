// pxctl as a developer runs it: its command line, and each command against pxsim on 127.0.0.2,
// with what it prints and the exit code it ends with, also when the device never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/PxsimProcess.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TPxsim;

namespace {

// Exit stays -1 when popen fails or pxctl does not end normally.
struct TRun {
    int Exit = -1;
    std::string Output; // standard output and error
};

// Runs pxctl with the arguments (each single-quoted for the shell) and waits for it to end.
TRun Pxctl(const std::vector<std::string>& AArgs) {
    std::string cmd = PXCTL_PATH;
    for (const auto& a : AArgs)
        cmd += " '" + a + "'";
    TRun r;
    // "2>&1" joins standard error to the output that is read, so error messages can be checked
    // too.
    FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        r.Output.append(buf, n);
    const int status = ::pclose(f);
    r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// These are the pxsim options the device-side tests use. The macro below skips a test when pxsim's
// help does not offer one of them.
const std::vector<std::string> DeviceFlags = {"--devtype",   "--dev-ver",       "--app-ver",
                                              "--options",   "--pass-flags",    "--reboot-ms",
                                              "--no-return", "--update-app-ver"};

#define SKIP_WITHOUT_DEVICE_SIDE()                                                                           \
    if (const auto flag = testsupport::MissingPxsimOption(PXSIM_PATH, DeviceFlags); !flag.empty())           \
    GTEST_SKIP() << "pxsim has no " << flag << " yet: its device side is not built"

class PxctlTest : public ::testing::Test {
protected:
    // pxsim on a free port of 127.0.0.2, a PX-40 (type 18) of hardware revision 0.
    bool Start(std::vector<std::string> AArgs) {
        // pxsim's path and a fixed device are put in front of the test's own arguments. Port 0
        // lets the system pick the port, and Start succeeds only when pxsim reports that it
        // listens on a real port.
        AArgs.insert(AArgs.begin(),
                     {PXSIM_PATH, "--listen", "127.0.0.2:0", "--devtype", "18", "--dev-ver", "0.9.35"});
        Sim = std::make_unique<TPxsim>(AArgs);
        return Sim->Listening() && Sim->Port() != 0;
    }
    std::vector<std::string> Args(std::vector<std::string> AMore) const {
        // Port 9 is used only when no pxsim was started. Each run gets a local UDP port that was
        // free a moment ago.
        std::vector<std::string> a = {"--device",      "127.0.0.2:" + std::to_string(Sim ? Sim->Port() : 9),
                                      "--local-port",  std::to_string(testsupport::FreeUdpPort()),
                                      "--devtype",     "18",
                                      "--app-current", "4.1.8"};
        a.insert(a.end(), AMore.begin(), AMore.end());
        return a;
    }

    std::unique_ptr<TPxsim> Sim;
};

} // namespace

TEST(PxctlCommandLine, RefusesWhatItCannotRunWithExitCode2) {
    const std::vector<std::string> good = {"--device", "127.0.0.2:9000", "--local-port", "9001", "--devtype",
                                           "18",       "--app-current",  "4.1.8"};
    struct TCase {
        std::vector<std::string> Args;
        std::string Says;
    };
    auto with = [&](std::vector<std::string> More) {
        auto a = good;
        a.insert(a.end(), More.begin(), More.end());
        return a;
    };
    const std::vector<TCase> cases = {
        {{"--local-port", "9001", "--devtype", "18", "--app-current", "4.1.8", "info"},
         "--device is missing"},
        {{"--device", "127.0.0.2", "--local-port", "9001", "--devtype", "18", "--app-current", "4.1.8",
          "info"},
         "--device wants ADDR:PORT"},
        {{"--device", "127.0.0.2:0", "--local-port", "9001", "--devtype", "18", "--app-current", "4.1.8",
          "info"},
         "from 1 to 65535"},
        {{"--device", "127.0.0.2:9000", "--local-port", "9001", "--devtype", "256", "--app-current", "4.1.8",
          "info"},
         "from 0 to 255"},
        {{"--device", "127.0.0.2:9000", "--local-port", "9001", "--devtype", "18", "--app-current", "4.x.8",
          "info"},
         "numbers separated by dots"},
        {with({"--strings", "devtype=18", "info"}), "--strings wants"},
        {with({"--timeout", "0", "info"}), "--timeout wants"},
        {with({"flash"}), "unknown command flash"},
        {with({"info", "connect"}), "one command only"},
        {with({}), "a command is missing"},
        {with({"--local-port"}), "--local-port wants a value"},
    };
    // Every refusal exits with 2 and starts with "pxctl: ". Its first line names the reason, and
    // the usage text follows.
    for (const auto& c : cases) {
        const TRun r = Pxctl(c.Args);
        EXPECT_EQ(r.Exit, 2) << r.Output;
        EXPECT_EQ(r.Output.rfind("pxctl: ", 0), 0u) << r.Output;
        EXPECT_THAT(r.Output.substr(0, r.Output.find('\n')), HasSubstr(c.Says)) << r.Output;
        EXPECT_THAT(r.Output, HasSubstr("Usage: pxctl"));
    }
    const TRun help = Pxctl({"--help"});
    EXPECT_EQ(help.Exit, 0);
    EXPECT_THAT(help.Output, HasSubstr("info|connect|restart|update"));
}

TEST_F(PxctlTest, ADeviceThatNeverAnswersEndsInAMessageAndExitCode1) {
    // Nothing listens there: a port of this machine's loopback that was free a moment ago.
    const TRun r = Pxctl({"--device", "127.0.0.2:" + std::to_string(testsupport::FreeUdpPort()),
                          "--local-port", std::to_string(testsupport::FreeUdpPort()), "--devtype", "18",
                          "--app-current", "4.1.8", "--timeout", "1", "info"});
    EXPECT_EQ(r.Exit, 1) << r.Output;
    EXPECT_THAT(r.Output, HasSubstr("pxctl: no answer to /osc/info from 127.0.0.2:")) << r.Output;
}

TEST_F(PxctlTest, ConnectPrintsTheStringsStateOptionsAndPasswordFlags) {
    SKIP_WITHOUT_DEVICE_SIDE();
    ASSERT_TRUE(Start({"--options", "37", "--pass-flags", "3", "--app-ver", "4.1.8"}));
    const TRun r = Pxctl(Args({"connect"}));
    EXPECT_EQ(r.Exit, 0) << r.Output;
    for (const char* line :
         {"devtype=18\n", "app_ver=4.1.8\n", "state: Connected\n", "options: 37\n", "password flags: 3\n"})
        EXPECT_THAT(r.Output, HasSubstr(line)) << r.Output;

    // Strings given on the command line stand for the first answer: nothing asks for them.
    const TRun given = Pxctl(Args({"--strings", "devtype=18;dev_ver=0.9.35;app_ver=4.1.2;", "info"}));
    EXPECT_EQ(given.Exit, 0) << given.Output;
    EXPECT_THAT(given.Output, HasSubstr("app_ver=4.1.2\nstate: Not updated\n"));
}

TEST_F(PxctlTest, RestartWaitsForTheDeviceOrGivesUpAfterTheTimeout) {
    SKIP_WITHOUT_DEVICE_SIDE();
    ASSERT_TRUE(Start({"--reboot-ms", "200", "--app-ver", "4.1.8"}));
    const TRun back = Pxctl(Args({"restart"}));
    EXPECT_EQ(back.Exit, 0) << back.Output;
    EXPECT_THAT(back.Output, HasSubstr("state: Disconnected\n"));
    // The restart really reached pxsim, because pxsim prints "reboot" within 2 s.
    EXPECT_TRUE(Sim->WaitFor("reboot", 2000)) << Sim->Output();

    // Start replaces the first pxsim object. With --no-return the device stays away after the
    // restart, so pxctl ends with 1 after the 1 s timeout.
    ASSERT_TRUE(Start({"--no-return", "--app-ver", "4.1.8"}));
    const TRun gone = Pxctl(Args({"--timeout", "1", "restart"}));
    EXPECT_EQ(gone.Exit, 1) << gone.Output;
    EXPECT_THAT(gone.Output, HasSubstr("pxctl: the device did not come back within 1 s"));
}

TEST_F(PxctlTest, UpdateFromTheFixtureFilesOrAMessageWhenTheDeviceStaysAway) {
    SKIP_WITHOUT_DEVICE_SIDE();
    // pxsim starts at app version 4.1.2 and reports 4.1.8 after the update. That is why the output
    // must show app_ver=4.1.8 and a success message.
    ASSERT_TRUE(Start({"--reboot-ms", "200", "--app-ver", "4.1.2", "--update-app-ver", "4.1.8"}));
    const TRun done = Pxctl(Args({"--firmware", FIRMWARE_DIR, "update"}));
    EXPECT_EQ(done.Exit, 0) << done.Output;
    EXPECT_THAT(done.Output, HasSubstr("message: The device has been updated successfully.\n"));
    EXPECT_THAT(done.Output, HasSubstr("app_ver=4.1.8\n"));
    EXPECT_THAT(done.Output, HasSubstr("state: Disconnected\n"));

    // A device that never returns from the first restart: the update ends as failed.
    ASSERT_TRUE(Start({"--no-return", "--app-ver", "4.1.2", "--update-app-ver", "4.1.8"}));
    // Here pxsim never returns from the first restart, so after 2 s without progress pxctl prints
    // the device's fatal-error message and exits with 1.
    const TRun stuck = Pxctl(Args({"--firmware", FIRMWARE_DIR, "--timeout", "2", "update"}));
    EXPECT_EQ(stuck.Exit, 1) << stuck.Output;
    EXPECT_THAT(stuck.Output, HasSubstr("pxctl: no progress for 2 s: giving up"));
    EXPECT_THAT(stuck.Output, HasSubstr("message: Fatal error while updating the device."));
    EXPECT_THAT(stuck.Output, Not(HasSubstr("updated successfully")));

    // Files that are not there are named in the device's own message.
    ASSERT_TRUE(Start({"--app-ver", "4.1.2"}));
    // The missing folder is named with a trailing slash, along with updater.dest, in the device's
    // own message, and pxctl exits with 1.
    const TRun missing = Pxctl(Args({"--firmware", "/nonexistent", "update"}));
    EXPECT_EQ(missing.Exit, 1) << missing.Output;
    EXPECT_THAT(missing.Output, HasSubstr("message: Update File not found or corrupted. "
                                          "\"updater.dest\" is not in the folder /nonexistent/\n"));
}
