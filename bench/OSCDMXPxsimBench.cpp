// The OSC show output against pxsim on loopback, on Qt's loop with real sockets, each figure beside
// its reference taken in the same run:
//  - a fader change to its acknowledgement in OnDMXChanged, p50/p99, against a bare request/answer
//    of one socket with the same pxsim;
//  - backup and restore of 100 scenes, per scene p50/p99 (and in all), against that round trip;
//  - CPU of a transfer stalled on a controller that never answers (pxsim --drop 100) for 5 s,
//    against the same output idle for 5 s.
// The transport dispatches received datagrams from the socket's hand-over on the loop. Timing is
// reported, never judged.
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "bench/Percentiles.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "foundation/Exceptions.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/PxsimProcess.h"
#include "uiseams/Intf.Progress.h"

using namespace dmx;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Runs the loop for Ms of real time, blocking between events as the console does.
void RunLoopFor(int Ms) {
    bool done = false;
    platform::TTimer t(Ms);
    t.OnTimer = [&] { done = true; };
    t.SetEnabled(true);
    while (!done)
        platform::HandleMessage();
}

// A bare socket that is one of pxsim's listeners and asks for channel 1.
class TBareClient {
public:
    explicit TBareClient(uint16_t APort) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        timeval tv{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        FTo.sin_family = AF_INET;
        FTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FTo.sin_port = htons(APort);
        auto add = osc::CreateOSCMethod();
        add->FromFootprint({"/osc/add/UDP", "i"});
        add->getParameters(0)->SetAsInt(0);
        Send(add->AsOSCBytes());
        auto ch = osc::CreateOSCMethod();
        ch->FromFootprint({"/dmx/ch/1", "f"});
        ch->getParameters(0)->SetAsFloat(128);
        // A one-message bundle with the time tag "immediately", as the programs send.
        const auto m = ch->AsOSCBytes();
        FRequest.assign(20, 0);
        std::memcpy(FRequest.data(), "#bundle", 8);
        FRequest[15] = 1;
        const uint32_t n = htonl(uint32_t(m.size()));
        std::memcpy(FRequest.data() + 16, &n, 4);
        FRequest.insert(FRequest.end(), m.begin(), m.end());
    }
    ~TBareClient() { ::close(FFd); }

    // Milliseconds from the request to pxsim's answer about channel 1; negative when none came.
    double RoundTrip() {
        Drain();
        const auto t0 = Clock::now();
        Send(FRequest);
        static const char wanted[] = "/dmx/ch/1\0";
        uint8_t buf[2048];
        for (;;) {
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0) return -1;
            if (::memmem(buf, size_t(n), wanted, sizeof wanted - 1)) return Ms(t0, Clock::now());
        }
    }

private:
    void Send(const foundation::TBytes& d) {
        ::sendto(FFd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&FTo), sizeof FTo);
    }
    // Reports meant for other listeners' changes, or the state sent when this one was added.
    void Drain() {
        uint8_t buf[2048];
        while (::recv(FFd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    int FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in FTo{};
    foundation::TBytes FRequest;
};

// A progress window that notes when each step ends and that the user closes after InterruptMs.
class TTimingProgress : public foundation::TIaAObject, public virtual ui::IProgressManager {
public:
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<ui::IProgressManager>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    int32_t getTicket(int32_t, const std::string&) override { return Begin(); }
    int32_t getTicket(int32_t, ui::TInterruptEvent AOnInterrupt, const std::string&) override {
        if (InterruptMs > 0) {
            FUser.SetInterval(InterruptMs);
            FUser.OnTimer = [this, on = std::move(AOnInterrupt)] {
                FUser.SetEnabled(false);
                on();
            };
            FUser.SetEnabled(true);
        }
        return Begin();
    }
    int32_t getTicket(int32_t, ui::TCanInterruptEvent, const std::string&, ui::TInterruptEvent) override {
        return Begin();
    }
    void incTicket(int32_t, int32_t) override { Steps.push_back(Clock::now()); }
    void setTicket(int32_t, int32_t) override {}
    void releaseTicket(int32_t) override { FUser.SetEnabled(false); }
    void releaseAndIncTicket(int32_t, int32_t) override { FUser.SetEnabled(false); }

    // The time of each step but the first (which also holds the shows' table).
    std::vector<double> StepMs() const {
        std::vector<double> r;
        for (size_t i = 1; i < Steps.size(); ++i)
            r.push_back(Ms(Steps[i - 1], Steps[i]));
        return r;
    }

    int InterruptMs = 0;
    std::vector<Clock::time_point> Steps;

private:
    int32_t Begin() {
        Steps.clear();
        return 1;
    }
    platform::TTimer FUser{1000};
};

IPtr<TTimingProgress> gProgress;

IPtr<ui::IProgressManager> TimingProgress() {
    return IPtr<ui::IProgressManager>(gProgress.get());
}

// The timing window in place of the progress window; the seam is given back when the set finalizes.
apps::TModule TimingProgressWindow() {
    static auto previous = ui::GetProgressManager.Installed();
    return {"TimingProgressWindow",
            [] {
                gProgress = IPtr<TTimingProgress>(foundation::Make<TTimingProgress>());
                previous = ui::GetProgressManager.Installed();
                ui::GetProgressManager = TimingProgress;
            },
            [] {
                ui::GetProgressManager = previous;
                gProgress.reset();
            }};
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::printf("usage: osc_dmx_pxsim_bench\n"
                    "Starts two pxsim on free loopback ports and prints each figure beside its reference\n"
                    "(about 20 s).\n");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    using namespace apps::parts;
    // The timing window leaves after the sockets closed and before the output registry goes.
    apps::TModuleSet modules(
        {PosixUdp(), OSCServerList(), DMXOutputs(), TimingProgressWindow(), OSCOutputs(), OSCMethods()});

    const uint16_t port = testsupport::FreeUdpPort(), stalledPort = testsupport::FreeUdpPort();
    testsupport::TPxsim sim({PXSIM_PATH, "--listen", "127.0.0.1:" + std::to_string(port), "--clamp", "0:100",
                             "--seed-memory", "1"});
    testsupport::TPxsim stalled(
        {PXSIM_PATH, "--listen", "127.0.0.1:" + std::to_string(stalledPort), "--drop", "100"});
    if (!sim.Listening() || !stalled.Listening()) {
        std::fprintf(stderr, "pxsim did not start (%s)\n", PXSIM_PATH);
        return 1;
    }
    const fs::path file =
        fs::temp_directory_path() / ("lumacue-osc-dmx-bench-" + std::to_string(::getpid()) + ".bin");
    int rc = 0;
    {
        apps::TModuleSet sockets({OSCServers()});
        TBareClient bare(port);
        auto output = NewOSCShowOutput("127.0.0.1", port, testsupport::FreeUdpPort());
        auto storage = foundation::Supports<IDMXStorageInterface>(output);
        storage->SetActive(true);
        RunLoopFor(300); // pxsim's report of its state comes in
        bool acknowledged = false;
        storage->SetOnDMXChanged([&](int32_t ch, int32_t) { acknowledged = acknowledged || ch == 1; });

        std::vector<double> bareMs, faderMs, backupMs, restoreMs, backupTotal, restoreTotal;
        auto bareBlock = [&](int n) {
            for (int k = 0; k < n; ++k) {
                const double ms = bare.RoundTrip();
                if (ms < 0) throw foundation::Exception("pxsim did not answer the bare request");
                bareMs.push_back(ms);
            }
        };
        for (int round = 0; round < 5; ++round) {
            bareBlock(200);
            // The fader moves to 128; pxsim holds 100 and its acknowledgement moves it back.
            for (int k = 0; k < 200; ++k) {
                acknowledged = false;
                bool late = false;
                platform::TTimer limit(1000);
                limit.OnTimer = [&] { late = true; };
                limit.SetEnabled(true);
                const auto t0 = Clock::now();
                storage->setDMXCh(1, 128);
                while (!acknowledged && !late)
                    platform::HandleMessage();
                if (late) throw foundation::Exception("a fader change was not acknowledged");
                faderMs.push_back(Ms(t0, Clock::now()));
            }
        }
        for (int round = 0; round < 3; ++round) {
            bareBlock(100);
            auto t0 = Clock::now();
            storage->SaveCuesToFile(file.string());
            backupTotal.push_back(Ms(t0, Clock::now()));
            if (fs::file_size(file) != 100 + 100 * 524)
                throw foundation::Exception("the backup is incomplete");
            const auto b = gProgress->StepMs();
            backupMs.insert(backupMs.end(), b.begin(), b.end());
            bareBlock(100);
            t0 = Clock::now();
            storage->LoadCuesFromFile(file.string());
            restoreTotal.push_back(Ms(t0, Clock::now()));
            const auto r = gProgress->StepMs();
            restoreMs.insert(restoreMs.end(), r.begin(), r.end());
        }

        // Idle, then a backup from a controller that never answers, closed by the user after 5 s.
        RunLoopFor(500);
        double c0 = CpuSeconds();
        auto w0 = Clock::now();
        RunLoopFor(5000);
        const double idleCpu = (CpuSeconds() - c0) / (Ms(w0, Clock::now()) / 1000);
        auto dead = NewOSCShowOutput("127.0.0.1", stalledPort, testsupport::FreeUdpPort());
        auto deadStorage = foundation::Supports<IDMXStorageInterface>(dead);
        deadStorage->SetActive(true);
        gProgress->InterruptMs = 5000;
        c0 = CpuSeconds();
        w0 = Clock::now();
        bool aborted = false;
        try {
            deadStorage->SaveCuesToFile((file.string() + ".stalled"));
        } catch (const foundation::EAbort&) {
            aborted = true;
        }
        const double stalledWall = Ms(w0, Clock::now()) / 1000;
        const double stalledCpu = (CpuSeconds() - c0) / stalledWall;
        deadStorage->SetActive(false);

        const auto b = bench::Percentiles(bareMs), f = bench::Percentiles(faderMs),
                   bs = bench::Percentiles(backupMs), rs = bench::Percentiles(restoreMs),
                   bt = bench::Percentiles(backupTotal), rt = bench::Percentiles(restoreTotal);
        std::printf("bare request/answer with pxsim (%zu):  p50 %7.3f ms  p99 %7.3f ms\n", bareMs.size(),
                    b.P50, b.P99);
        std::printf("fader change -> OnDMXChanged (%zu):   p50 %7.3f ms  p99 %7.3f ms  (%.1fx / %.1fx the "
                    "bare; target p99 < 10 ms)\n",
                    faderMs.size(), f.P50, f.P99, b.P50 > 0 ? f.P50 / b.P50 : 0,
                    b.P99 > 0 ? f.P99 / b.P99 : 0);
        std::printf("backup, per scene (%zu):              p50 %7.3f ms  p99 %7.3f ms  (%.1fx the bare p50); "
                    "100 scenes: median %.0f ms (target < 1500 ms)\n",
                    backupMs.size(), bs.P50, bs.P99, b.P50 > 0 ? bs.P50 / b.P50 : 0, bt.P50);
        std::printf("restore, per scene (%zu):             p50 %7.3f ms  p99 %7.3f ms  (%.1fx the bare p50); "
                    "100 scenes: median %.0f ms (target < 1500 ms)\n",
                    restoreMs.size(), rs.P50, rs.P99, b.P50 > 0 ? rs.P50 / b.P50 : 0, rt.P50);
        std::printf("CPU, output idle 5 s:                 %6.2f %% of a core\n", 100 * idleCpu);
        std::printf("CPU, transfer stalled %.1f s%s:   %6.2f %% of a core (target < 5 %%)\n", stalledWall,
                    aborted ? " (closed)" : " (NOT closed)", 100 * stalledCpu);
        if (!aborted) rc = 1;
        storage->SetActive(false);
        sockets.Finalize(); // before the client and the outputs go
    }
    fs::remove(file);
    fs::remove(file.string() + ".stalled");
    return rc;
}
