// The process service with real programs; the loop's posted work is pumped in real time.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/VirtualLoop.h"
#include "scheduler/FileExecuteService.h"
#include "tests/support/WaitFor.h"

using namespace scheduler;
using foundation::Supports;
using testsupport::WaitFor;

namespace {

class FileExecute : public ::testing::Test {
protected:
    void SetUp() override { InstallFileExecuteService(); }
    void TearDown() override {
        // Nothing may be left behind: no watcher, no child, not even a zombie.
        EXPECT_TRUE(WaitFor([] { return DroppedWatchers() == 0; }));
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        NewFileExecute = nullptr;
    }
    IPtr<IFileExecuteIO> Start(const TCommandLine& cmd) {
        auto io = NewFileExecute()->ExecuteAndReturnWithStdInOut(cmd);
        io->SetOnTerminated([this](void*) { ++Ended; });
        return io;
    }
    platform::testing::TVirtualLoop Loop;
    int Ended = 0;
};

TEST_F(FileExecute, CatEchoesWhatIsWritten) {
    auto io = Start({"cat"});
    io->WriteStdIn("hello\n");
    io->WriteStdIn(std::string("bytes\0!", 7));
    ASSERT_TRUE(WaitFor([&] { return io->GetReadStdOutSize() == 13; }));
    EXPECT_FALSE(io->GetWritingToStdIn());
    char two[2];
    EXPECT_EQ(io->ReadStdOut(two, 2), 2);
    EXPECT_EQ(io->ReadStdOut(), std::string("llo\nbytes\0!", 11));
    EXPECT_FALSE(io->GetTerminated());
    EXPECT_EQ(io->GetExitCode(), -1);
    io->Terminate();
    ASSERT_TRUE(WaitFor([&] { return Ended == 1; }));
    EXPECT_EQ(io->GetExitCode(), 128 + SIGKILL);
    io->WriteStdIn("late"); // dropped: the process has gone
    EXPECT_FALSE(io->GetWritingToStdIn());
}

TEST_F(FileExecute, OutputLinesAndExitCode) {
    auto io = Start({"sh", "-c", "printf 'a\\nb\\n'; exit 3"});
    ASSERT_TRUE(WaitFor([&] { return Ended == 1; }));
    EXPECT_TRUE(io->GetTerminated());
    EXPECT_EQ(io->GetExitCode(), 3);
    EXPECT_EQ(SplitLines(io->ReadStdOut()), (std::vector<std::string>{"a", "b"}));

    int32_t code = -1;
    std::vector<std::string> lines;
    EXPECT_TRUE(NewFileExecute()->ExecuteAndWait({"sh", "-c", "printf 'a\\r\\nb'; exit 3"}, code, &lines));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

    auto killed = Start({"sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(WaitFor([&] { return Ended == 2; }));
    EXPECT_EQ(killed->GetExitCode(), 128 + SIGTERM);
}

TEST_F(FileExecute, ChildGetsOnlyItsPipesDefaultSignalsAndItsOwnGroup) {
    // Descriptors the program holds without close-on-exec must not reach the child.
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    struct sigaction oldInt {};
    ::sigaction(SIGINT, &ign, &oldInt);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);

    int32_t code = -1;
    std::vector<std::string> fds, status, group;
    EXPECT_TRUE(NewFileExecute()->ExecuteAndWait({"sh", "-c", "ls /proc/$$/fd"}, code, &fds));
    // grep is the direct child here: what it shows is what it was started with.
    EXPECT_TRUE(NewFileExecute()->ExecuteAndWait({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, code,
                                                 &status));
    EXPECT_TRUE(
        NewFileExecute()->ExecuteAndWait({"sh", "-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"}, code, &group));

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::close(sock);
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], "SigBlk:\t0000000000000000");
    // C library's own signals 32 and 33 are left to it; every other signal is at its default.
    ASSERT_EQ(status[1].rfind("SigIgn:\t", 0), 0u);
    EXPECT_EQ(std::stoull(status[1].substr(8), nullptr, 16) & ~0x180000000ull, 0u) << status[1];
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0], group[1]); // the process group is its own
}

TEST_F(FileExecute, MissingProgramFailsAtOnce) {
    auto io = Start({"/nonexistent/lumacue-player", "-i", "x"});
    EXPECT_TRUE(io->GetTerminated());
    EXPECT_EQ(io->GetExitCode(), -1);
    io->WriteStdIn("stop");
    EXPECT_FALSE(io->GetWritingToStdIn());
    testsupport::Pump(50);
    EXPECT_EQ(Ended, 0);
    EXPECT_FALSE(NewFileExecute()->ExecuteAndReturn({"/nonexistent/lumacue-player"}));
    // Nothing started at all: asking it to end or to take input is harmless.
    auto idle = Supports<IFileExecuteIO>(NewFileExecute());
    idle->Terminate();
    idle->WriteStdIn("stop");
    EXPECT_FALSE(idle->GetTerminated());
    io->Terminate();
    int32_t code = 0;
    EXPECT_FALSE(NewFileExecute()->ExecuteAndWait({"/nonexistent/lumacue-player"}, code, nullptr));
}

TEST_F(FileExecute, WritesNeverBlockNorRaiseSigpipe) {
    // A child that never reads: a megabyte waits without holding up the caller.
    auto sleeper = Start({"sleep", "30"});
    std::string big(1 << 20, 'x');
    sleeper->WriteStdIn(big);
    EXPECT_TRUE(sleeper->GetWritingToStdIn());
    sleeper->Terminate();
    ASSERT_TRUE(WaitFor([&] { return Ended == 1; }));
    EXPECT_FALSE(sleeper->GetWritingToStdIn());

    // A child that closed its input: the write fails quietly and the data is dropped.
    auto closed = Start({"sh", "-c", "exec 0<&-; sleep 0.3"});
    testsupport::Pump(100);
    closed->WriteStdIn(big);
    ASSERT_TRUE(WaitFor([&] { return !closed->GetWritingToStdIn(); }));
    ASSERT_TRUE(WaitFor([&] { return Ended == 2; }));
    EXPECT_EQ(closed->GetExitCode(), 0);
}

TEST_F(FileExecute, UnreadOutputIsCappedAndDrained) {
    auto io = Start({"sh", "-c", "head -c 300000 /dev/zero; exit 0"});
    ASSERT_TRUE(WaitFor([&] { return Ended == 1; }));
    EXPECT_EQ(io->GetExitCode(), 0);
    EXPECT_EQ(io->GetReadStdOutSize(), 64 * 1024);
}

TEST_F(FileExecute, DroppedProcessIsReapedWhenItEnds) {
    std::vector<int> notices;
    {
        auto io = Start({"sh", "-c", "read line; head -c 100000 /dev/zero; sleep 0.2"});
        io->WriteStdIn("stop\n");
        // Released while it runs, as the media event does after "stop": not killed, not watched.
    }
    EXPECT_EQ(DroppedWatchers(), 1);
    ASSERT_TRUE(WaitFor([] { return DroppedWatchers() == 0; }));
    testsupport::Pump(20);
    EXPECT_EQ(Ended, 0);
}

// At program exit a player released while it still ran is given time to end, within a limit.
TEST_F(FileExecute, FinalizeWaitsForDroppedPlayersWithinItsLimit) {
    Start({"sleep", "0.3"});
    ASSERT_EQ(DroppedWatchers(), 1);
    FinalizeFileExecuteService(0); // no wait at all: returns with the player still running
    EXPECT_EQ(NewFileExecute, nullptr);
    EXPECT_EQ(DroppedWatchers(), 1);
    FinalizeFileExecuteService(5000);
    EXPECT_EQ(DroppedWatchers(), 0);
}

} // namespace
