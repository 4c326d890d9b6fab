// The console's MIDI box for real, with no sound hardware: a JACK server on its dummy back-end,
// started here under a server name and in a folder of this test's own; a box played by a Python
// peer (rtmidi) on JACK; the console's window on the Qt loop with the RtMidi ports; pxsim on
// loopback as the controller. Skipped only where jackd is missing.
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/common/QtParts.h"
#include "apps/console/MainForm.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "platform/ErrorBoundary.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/PipedProcess.h"
#include "tests/support/PxsimProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace dmx;
using Clock = std::chrono::steady_clock;

namespace {

// JACK keeps its sockets and semaphores in /dev/shm, a folder it does not let one choose: where the
// test may, it runs with a /dev/shm of its own (a private mount namespace), which vanishes with it.
// Elsewhere the server's unique name keeps it apart, and its files are removed at the end.
bool GPrivateShm = false;

void MakePrivateShm() {
    GPrivateShm = ::unshare(CLONE_NEWNS) == 0 &&
                  ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
}

void RemoveServerFiles(const std::string& AServer) {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator("/dev/shm", ec))
        if (f.path().filename().string().find(AServer) != std::string::npos) fs::remove(f.path(), ec);
}

bool OnPath(const std::string& AProgram) {
    int rc = 0;
    testsupport::RunCommand("command -v " + AProgram, rc);
    return rc == 0;
}

class ConsoleOnJack : public ::testing::Test {
protected:
    platform::qt::TQtLoop Loop;
    testsupport::TScopedEnv Env;
    fs::path Dir;
    std::unique_ptr<testsupport::TPipedProcess> Jack, Peer;
    std::unique_ptr<testsupport::TPxsim> Sim;
    apps::TModuleSet Modules;
    std::unique_ptr<console::TForm1> Form;
    IPtr<IDMXNamedInterfaceDelegate> Output;
    std::vector<std::string> Errors;
    const std::string Server = "lumacue-test-" + std::to_string(::getpid());

    void SetUp() override {
        if (!OnPath("jackd"))
            GTEST_SKIP() << "jackd is missing (Debian jackd2; scripts/install-deps installs it)";
        Dir = fs::temp_directory_path() / ("lumacue-jack-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
        // The server, the peer and the console find one another by this name alone; the server's
        // files and the console's map stay in this test's folder.
        Env.Set("JACK_DEFAULT_SERVER", Server);
        Env.Set("JACK_NO_AUDIO_RESERVATION", "1");
        Env.Set("XDG_CONFIG_HOME", (Dir / "config").string());
        Env.Set("XDG_RUNTIME_DIR", Dir.string());
        Jack = std::make_unique<testsupport::TPipedProcess>(std::vector<std::string>{
            "sh", "-c",
            "HOME=\"$1\" exec jackd --no-realtime -d dummy -r 48000 -p 256 >\"$1/jackd.log\" 2>&1", "sh",
            Dir.string()});
        int rc = 0;
        const std::string waited = testsupport::RunCommand("jack_wait -w -t 10", rc);
        ASSERT_EQ(rc, 0) << "the JACK server did not start: " << waited;
        Peer = std::make_unique<testsupport::TPipedProcess>(
            std::vector<std::string>{"/usr/bin/python3", LUMACUE_SOURCE_DIR "/tests/support/midi_peer.py"});
        ASSERT_TRUE(Peer->WaitFor("ready", 10000)) << "the Python peer (python3-rtmidi) did not start";

        Sim = std::make_unique<testsupport::TPxsim>(std::vector<std::string>{
            PXSIM_PATH, "--listen", "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort()), "--no-mdns",
            "--verbose"});
        ASSERT_TRUE(Sim->Listening()) << "pxsim did not start";

        using namespace apps::parts;
        Modules.Start({PosixUdp(), OSCServerList(), DMXOutputs(), FreedProgressWindow(), OSCOutputs(),
                       OSCMethods(), OSCServers(), XMLNodes(), RtMidiPorts("Lumacue512")});
        platform::SetExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                Errors.push_back(x.what());
            }
        });
        Form = std::make_unique<console::TForm1>();
        Form->show();
        Output = NewOSCShowOutput("127.0.0.1", Sim->Port(), testsupport::FreeUdpPort());
        foundation::Supports<IDMXInterface>(Output)->SetActive(true);
    }
    void TearDown() override {
        Form.reset(); // the console's JACK ports close here
        if (auto* out = DMXOutput()) out->SetActiveDMXInterface(nullptr);
        Output.reset();
        Modules.Finalize();
        platform::SetExceptionHandler(nullptr);
        Sim.reset();
        if (Peer) Peer->CloseInput();
        Peer.reset();
        Jack.reset();
        if (!GPrivateShm) RemoveServerFiles(Server);
        if (!Dir.empty()) fs::remove_all(Dir);
    }

    template <class F> bool WaitUntil(F cond, int limitMs = 5000) {
        platform::TTimer tick(20);
        tick.OnTimer = [] {};
        tick.SetEnabled(true);
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!cond() && Clock::now() < end)
            platform::HandleMessage();
        return cond();
    }
    // The loop runs while the peer's output is read until AText comes after AFrom.
    bool PeerGets(const std::string& AText, size_t AFrom) {
        return WaitUntil([&] {
            Peer->Poll();
            return Peer->Output().find(AText, AFrom) != std::string::npos;
        });
    }
    void Click(const char* button) {
        QTest::mouseClick(Form->findChild<QPushButton*>(button), Qt::LeftButton);
    }
};

} // namespace

TEST_F(ConsoleOnJack, AControllerFromTheBoxReachesTheControllerAndFeedbackFollowsThePages) {
    ui::TMidiSurface& midi = Form->Midi();
    midi.SetMatching("midi-peer"); // as --midi midi-peer
    ASSERT_TRUE(WaitUntil([&] { return midi.InputOpen() && midi.OutputOpen(); }))
        << "the peer's ports were not opened: " << (Errors.empty() ? "" : Errors.front());
    EXPECT_NE(midi.InputName().find("midi-peer"), std::string::npos);
    ASSERT_TRUE(PeerGets("got B0 03 00", 0)) << "the state was not sent when the port opened";

    ASSERT_TRUE(Peer->Write("send B0 03 7F")); // controller 3 = 127 on channel 1
    WaitUntil([&] { return !midi.LastMessage().empty(); });
    EXPECT_EQ(midi.LastMessage(), "Controller 3 (channel 1) = 127");
    EXPECT_TRUE(WaitUntil([&] { return Sim->WaitFor("/dmx/ch/3 f 255", 20); })) << Sim->Output();
    auto* fader = Form->findChild<QSlider*>("TrackBar3");
    EXPECT_TRUE(WaitUntil([&] { return fader->value() == 255; })) << "the acknowledgement reached the fader";
    WaitUntil([] { return false; }, 200);
    Peer->Poll();
    size_t mark = Peer->Output().size();
    EXPECT_EQ(Peer->Output().find("got B0 03 7F"), std::string::npos) << "the box's own value was echoed";

    Click("NextPageButton"); // channels 25 to 48: fader 3 shows channel 27, at 0
    EXPECT_TRUE(PeerGets("got B0 03 00", mark)) << Peer->Output().substr(mark);
    mark = Peer->Output().size();
    Click("PrevPageButton");
    EXPECT_TRUE(PeerGets("got B0 03 7F", mark)) << Peer->Output().substr(mark);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

int main(int argc, char** argv) {
    MakePrivateShm(); // before any thread exists
    platform::qt::TQtApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
