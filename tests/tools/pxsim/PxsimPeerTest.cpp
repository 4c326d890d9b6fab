// The pxsim program against independent OSC peers on loopback: liblo's oscsend and oscdump, and a
// liblo client for the blobs of the memory transfer. Every port is chosen free at run time, since
// ctest runs tests side by side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/pxsim/Memory.h"

// Passed to posix_spawnp, so each child gets the test's environment, including the PATH that
// oscsend and oscdump are found on.
extern char** environ;

using namespace pxsim;

namespace {

using Clock = std::chrono::steady_clock;

// A program started with its standard output read by the test.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& argv) {
        int p[2];
        // O_CLOEXEC keeps both pipe ends out of the child. The dup2 below gives it its own copy on
        // standard output, which survives exec.
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawnp(&FPid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        FOut = p[0];
        // A failed spawn leaves FPid at -1, so Started is false and the destructor sends no
        // signal.
        if (rc != 0) FPid = -1;
    }
    // Kills and then reaps the child, so no zombie is left behind.
    ~TChild() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        ::close(FOut);
    }
    // Reads the output until text is in it (at from or later) or the limit passes.
    bool WaitFor(const std::string& text, int limitMs = 5000, size_t from = 0) {
        // The deadline is on the steady clock, and each poll waits only for the time that is left.
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (Output.find(text, from) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{FOut, POLLIN, 0};
            // A poll that times out or is interrupted goes back round to check the text and the
            // deadline again.
            if (::poll(&fd, 1, int(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(FOut, buf, sizeof buf);
            // End of file or an error means the child closed its output; the last chunk may
            // already hold the text.
            if (n <= 0) return Output.find(text, from) != std::string::npos;
            Output.append(buf, size_t(n));
        }
        return true;
    }
    // Sends the signal and returns the exit status (-1 when it did not exit normally).
    int End(int sig = SIGTERM) {
        ::kill(FPid, sig);
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        // A child ended by a signal gives -1, so only a normal exit status can equal 0 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Started() const { return FPid > 0; }

    std::string Output;

private:
    pid_t FPid = -1;
    int FOut = -1;
};

// Runs the program to completion and gives its exit status, or -1 if it could not be started.
int RunProgram(const std::vector<std::string>& argv) {
    TChild c(argv);
    return c.Started() ? c.End(0) : -1;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    // The loop runs while start <= size, so an empty last entry is also tried. PATH
    // "/usr/bin:/bin" tries "/usr/bin/oscsend", then "/bin/oscsend"; an unset PATH tries
    // "/oscsend" once.
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

uint16_t FreeUdpPort() {
    // Binding port 0 on loopback lets the kernel pick an unused port, read back with getsockname.
    // The socket is closed at once, so the number is only known free at that moment.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

struct TPxsim {
    std::unique_ptr<TChild> Child;
    std::string Port;

    // The first line pxsim prints names the port it took; if it does not start with the expected
    // prefix, Port stays empty, and every test asserts that it is not.
    explicit TPxsim(std::vector<std::string> args) {
        args.insert(args.begin(), {PXSIM_PATH, "--listen", "127.0.0.1:0"});
        Child = std::make_unique<TChild>(args);
        if (Child->WaitFor("\n")) {
            const std::string prefix = "pxsim listening on 127.0.0.1:";
            // rfind at position 0 checks only whether Output begins with prefix.
            if (Child->Output.rfind(prefix, 0) == 0)
                Port = Child->Output.substr(prefix.size(), Child->Output.find('\n') - prefix.size());
        }
    }
    int Send(const std::vector<std::string>& message) {
        std::vector<std::string> argv = {"oscsend", "127.0.0.1", Port};
        argv.insert(argv.end(), message.begin(), message.end());
        // oscsend runs to completion, so a 0 here means the message was handed off, not that pxsim
        // acted on it.
        return RunProgram(argv);
    }
};

// oscdump on a free port, ready once a probe sent to it has come out.
struct TDump {
    std::unique_ptr<TChild> Child;
    uint16_t Port = 0;

    // Up to 3 ports, each given 50 probes with 100 ms waits. When oscdump never prints a probe,
    // the next attempt moves to another port.
    bool Start() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            Port = FreeUdpPort();
            Child = std::make_unique<TChild>(std::vector<std::string>{"oscdump", "-L", std::to_string(Port)});
            for (int k = 0; k < 50; ++k) {
                // Each probe carries its attempt number k, so the probes are not identical.
                RunProgram({"oscsend", "127.0.0.1", std::to_string(Port), "/probe", "i", std::to_string(k)});
                if (Child->WaitFor("/probe", 100)) return true;
            }
        }
        return false;
    }
};

class PxsimPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("oscsend") || !OnPath("oscdump"))
            GTEST_SKIP() << "liblo's oscsend and oscdump are not installed (Debian liblo-tools)";
    }
};

} // namespace

TEST_F(PxsimPeer, AListenerSeesEachAcceptedValue) {
    struct Case {
        std::vector<std::string> Options;
        std::string Channel, Value, Shown;
    } cases[] = {
        {{}, "/dmx/ch/1", "128.0", "/dmx/ch/1 f 128.0"},
        {{"--clamp", "20:100"}, "/dmx/ch/1", "128.0", "/dmx/ch/1 f 100.0"}, // the answer differs
        {{"--clamp", "20:100"}, "/dmx/ch/512", "3", "/dmx/ch/512 f 20.0"},
        {{}, "/dmx/ch/-1", "99.6", "/dmx/ch/-1 f 100.0"}, // the master, rounded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Channel + " " + c.Value);
        // Each case gets its own pxsim and oscdump, so options and output from one case do not
        // carry into the next.
        TPxsim px(c.Options);
        ASSERT_FALSE(px.Port.empty()) << px.Child->Output;
        TDump dump;
        ASSERT_TRUE(dump.Start());
        // Registers oscdump as a listener; pxsim then sends it its whole state.
        ASSERT_EQ(px.Send({"/osc/add/UDP", "i", std::to_string(dump.Port)}), 0);
        ASSERT_TRUE(dump.Child->WaitFor("/dmx/set/fade f")); // the last of the whole state
        // Sent only after the state has fully arrived, so the expected line cannot be an old value
        // from the state.
        ASSERT_EQ(px.Send({c.Channel, "f", c.Value}), 0);
        EXPECT_TRUE(dump.Child->WaitFor(c.Shown))
            << dump.Child->Output.substr(dump.Child->Output.size() - 300);
    }
}

TEST_F(PxsimPeer, DropAllAnswersNothing) {
    TPxsim px({"--drop", "100", "--verbose"});
    ASSERT_FALSE(px.Port.empty());
    TDump dump;
    ASSERT_TRUE(dump.Start());
    const std::string to = "127.0.0.1:" + std::to_string(dump.Port);
    ASSERT_EQ(px.Send({"/osc/add/UDP", "i", std::to_string(dump.Port)}), 0);
    ASSERT_EQ(px.Send({"/dmx/ch/1", "f", "128.0"}), 0);
    // Waits for pxsim's verbose log of the drop, so the message was handled before the probe is
    // sent.
    ASSERT_TRUE(px.Child->WaitFor("drop " + to + " /dmx/ch/1 f 128"));
    // Whatever pxsim had sent would be in oscdump before a probe sent after it.
    RunProgram({"oscsend", "127.0.0.1", std::to_string(dump.Port), "/probe", "s", "last"});
    ASSERT_TRUE(dump.Child->WaitFor("/probe s \"last\""));
    EXPECT_EQ(dump.Child->Output.find("/dmx/"), std::string::npos) << dump.Child->Output;
    // pxsim's verbose output must contain no line starting with "out ".
    EXPECT_EQ(px.Child->Output.find("\nout "), std::string::npos) << px.Child->Output;
}

TEST_F(PxsimPeer, AShowPlaysOnTheRealClock) {
    TPxsim px({"--seed-memory", "2"}); // 300 ms a scene
    ASSERT_FALSE(px.Port.empty());
    TDump dump;
    ASSERT_TRUE(dump.Start());
    ASSERT_EQ(px.Send({"/osc/add/UDP", "i", std::to_string(dump.Port)}), 0);
    ASSERT_TRUE(dump.Child->WaitFor("/dmx/set/fade f"));
    ASSERT_EQ(px.Send({"/dmx/play/show", "i", "2"}), 0);
    // These checks assume show 2 runs scenes 3 and then 4.
    EXPECT_TRUE(dump.Child->WaitFor("/dmx/play/show/scene i 3"));
    ASSERT_TRUE(dump.Child->WaitFor("/dmx/play/show/scene i 4"));
    // After the last scene of the show, its first again.
    EXPECT_TRUE(dump.Child->WaitFor("/dmx/play/show/scene i 3", 5000, dump.Child->Output.find("scene i 4")));
    ASSERT_EQ(px.Send({"/dmx/play/show/stop", "f", "1"}), 0);
    // Stopping reports scene 0.
    EXPECT_TRUE(dump.Child->WaitFor("/dmx/play/show/scene i 0"));
}

TEST_F(PxsimPeer, SavedMemoryHoldsTheEditedScenes) {
    const auto dir = std::filesystem::temp_directory_path() / ("pxsim-peer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = (dir / "saved.bin").string();
    TPxsim px({"--save-memory", file, "--verbose"});
    ASSERT_FALSE(px.Port.empty());
    const std::vector<std::vector<std::string>> edits = {
        {"/dmx/edit/show", "i", "3"},
        {"/dmx/ch/1", "f", "10"},
        {"/dmx/set/stand", "f", "1500"},
        {"/dmx/set/fade", "f", "250"},
        {"/dmx/edit/rec"},
        {"/dmx/ch/2", "f", "20"},
        {"/dmx/edit/addScene", "f", "1"},
        {"/dmx/edit/scene", "i", "7"},
        {"/dmx/set/stand", "f", "0"},
        {"/dmx/edit/rec"},
        {"/Programming"},
    };
    for (const auto& e : edits)
        ASSERT_EQ(px.Send(e), 0);
    ASSERT_TRUE(px.Child->WaitFor("in 127.0.0.1:", 5000));
    ASSERT_TRUE(px.Child->WaitFor("/Programming"));
    // pxsim is expected to exit with status 0 on SIGTERM; the saved file is read only after that.
    ASSERT_EQ(px.Child->End(SIGTERM), 0);

    std::vector<uint8_t> expected(BackupSize, 0);
    // Show 3 is byte 2 of the NShows-byte table, which counts shows from 1 at index 0.
    expected[2] = 1; // show 3 begins with scene 1
    auto scene = [&](int n, std::vector<uint8_t> head, std::vector<uint8_t> data) {
        // Scene n sits at NShows + (n - 1) * SceneInfoSize, with its channels 12 bytes in, after
        // the head.
        const size_t at = NShows + size_t(n - 1) * SceneInfoSize;
        std::copy(head.begin(), head.end(), expected.begin() + long(at));
        std::copy(data.begin(), data.end(), expected.begin() + long(at + 12));
    };
    // Used, Prev, Next, Show, stand and fade little-endian, then the channels.
    scene(1, {1, 0, 2, 3, 0xDC, 0x05, 0, 0, 0xFA, 0, 0, 0}, {10});
    // addScene gives scene 2 the timing and channel 1 of the scene before it, plus channel 2 set
    // to 20.
    scene(2, {1, 1, 7, 3, 0xDC, 0x05, 0, 0, 0xFA, 0, 0, 0}, {10, 20});
    scene(7, {1, 2, 0, 3, 0, 0, 0, 0, 0xFA, 0, 0, 0}, {10, 20}); // a free scene joins the open show
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, expected);
    std::filesystem::remove_all(dir);
}

namespace {

// The programs' side of backup and restore, played by a liblo client that sends from its own
// socket and so gets the answers.
struct TClient {
    // The client sends from its own server's socket, so pxsim's answers come back to it.
    lo_server Server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    lo_address To;
    std::vector<lo_message> Got;

    explicit TClient(const std::string& port) : To(lo_address_new("127.0.0.1", port.c_str())) {
        // A null path and a null type string match every message. The incref keeps each message
        // alive after the handler returns, until Ask or the destructor frees it.
        lo_server_add_method(
            Server, nullptr, nullptr,
            [](const char*, const char*, lo_arg**, int, lo_message m, void* user) {
                lo_message_incref(m);
                static_cast<TClient*>(user)->Got.push_back(m);
                return 0;
            },
            this);
    }
    ~TClient() {
        for (auto m : Got)
            lo_message_free(m);
        lo_address_free(To);
        lo_server_free(Server);
    }
    // Sends one message and waits for one answer.
    lo_message Ask(const char* path, lo_message m) {
        // Answers from the previous Ask are freed here, so a returned message stays valid only
        // until the next Ask or the client's destruction.
        for (auto g : Got)
            lo_message_free(g);
        Got.clear();
        lo_send_message_from(To, Server, path, m);
        // The sent message is freed here, so the caller's lo_message_new is not leaked.
        lo_message_free(m);
        // Waits at most 50 times 100 ms and returns the last answer received, or null.
        for (int k = 0; k < 50 && Got.empty(); ++k)
            lo_server_recv_noblock(Server, 100);
        return Got.empty() ? nullptr : Got.back();
    }
};

std::vector<uint8_t> BlobOf(lo_message m, int i) {
    // Indexes the message's arguments; the caller must name an argument that holds a blob.
    lo_blob b = reinterpret_cast<lo_blob>(lo_message_get_argv(m)[i]);
    const auto* p = static_cast<const uint8_t*>(lo_blob_dataptr(b));
    return {p, p + lo_blob_datasize(b)};
}

int32_t IntOf(lo_message m, int i) {
    int32_t v;
    // Copies the four bytes of argument i, which must be an int32.
    std::memcpy(&v, lo_message_get_argv(m)[i], 4);
    return v;
}

} // namespace

TEST_F(PxsimPeer, BackupReadsAndRestoreWritesWhatTheControllerHolds) {
    const auto dir = std::filesystem::temp_directory_path() / ("pxsim-transfer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = (dir / "saved.bin").string();
    TPxsim px({"--seed-memory", "3", "--save-memory", file});
    ASSERT_FALSE(px.Port.empty());
    TClient client(px.Port);

    // Backup, as the programs do it: the shows table, then each scene by its index from 0.
    std::vector<uint8_t> backup;
    lo_message answer = client.Ask("/dmx/edit/showsInfo/get", lo_message_new());
    ASSERT_NE(answer, nullptr);
    ASSERT_STREQ(lo_message_get_types(answer), "b");
    backup = BlobOf(answer, 0);
    for (int i = 0; i < NScenes; ++i) {
        lo_message q = lo_message_new();
        lo_message_add_int32(q, i);
        answer = client.Ask("/dmx/edit/sceneInfo/get", q);
        ASSERT_NE(answer, nullptr) << i;
        ASSERT_STREQ(lo_message_get_types(answer), "iiiiiiib");
        ASSERT_EQ(IntOf(answer, 0), i);
        // Used, Prev, Next and Show take one byte each; the duration and fade then go in four
        // little-endian bytes each. A duration of 1500 becomes DC 05 00 00.
        for (int f = 1; f <= 4; ++f)
            backup.push_back(uint8_t(IntOf(answer, f)));
        for (int f = 5; f <= 6; ++f)
            for (int b = 0; b < 4; ++b)
                backup.push_back(uint8_t(uint32_t(IntOf(answer, f)) >> (8 * b)));
        const auto data = BlobOf(answer, 7);
        ASSERT_EQ(data.size(), 512u);
        backup.insert(backup.end(), data.begin(), data.end());
    }
    TShowMemory seeded;
    seeded.Seed(3);
    // The bytes gathered this way must equal the image that TShowMemory::Serialise gives for the
    // same seed.
    EXPECT_EQ(backup, seeded.Serialise());

    // Restore another memory over it; a set is answered like a get.
    TShowMemory other;
    other.Insert(50, 0);
    other.Insert(50, 0);
    other.Scene(2).Duration = 123456;
    other.Scene(2).Data.fill(0xAB);
    const auto restored = other.Serialise();
    lo_message q = lo_message_new();
    // The shows table is the first NShows bytes of the serialised image.
    lo_blob table = lo_blob_new(NShows, restored.data());
    lo_message_add_blob(q, table);
    lo_blob_free(table);
    answer = client.Ask("/dmx/edit/showsInfo/set", q);
    ASSERT_NE(answer, nullptr);
    // The set's answer repeats the table just written, which shows it was stored.
    EXPECT_EQ(BlobOf(answer, 0), std::vector<uint8_t>(restored.begin(), restored.begin() + NShows));
    for (int i = 0; i < NScenes; ++i) {
        const TScene& s = other.Scenes[size_t(i)];
        q = lo_message_new();
        // The fields go in the order that sceneInfo/get answers them, then the NChannels data
        // bytes as a blob.
        for (int32_t v : {int32_t(i), int32_t(s.Used), int32_t(s.Prev), int32_t(s.Next), int32_t(s.Show),
                          int32_t(s.Duration), int32_t(s.Fade_duration)})
            lo_message_add_int32(q, v);
        lo_blob data = lo_blob_new(NChannels, s.Data.data());
        lo_message_add_blob(q, data);
        lo_blob_free(data);
        answer = client.Ask("/dmx/edit/sceneInfo/set", q);
        ASSERT_NE(answer, nullptr) << i;
        ASSERT_EQ(IntOf(answer, 0), i);
        // The scene 2 duration of 123456 needs more than one byte; the echo checks it came back
        // whole.
        ASSERT_EQ(uint32_t(IntOf(answer, 5)), s.Duration);
    }
    // pxsim is expected to write its memory and exit with 0 on SIGINT, so the file holds the
    // restored image byte for byte.
    ASSERT_EQ(px.Child->End(SIGINT), 0);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), restored);
    std::filesystem::remove_all(dir);
}

TEST_F(PxsimPeer, ABadCommandLineIsRefusedWithItsReason) {
    // A clamp of 9:3 has its low end above its high end; pxsim must exit on its own with status 2.
    TChild c({PXSIM_PATH, "--clamp", "9:3"});
    EXPECT_EQ(c.End(0), 2);
    // 256 is out of range for an address byte, and this is refused with status 2 as well.
    TChild taken({PXSIM_PATH, "--listen", "256.1.1.1:5"});
    EXPECT_EQ(taken.End(0), 2);
}
