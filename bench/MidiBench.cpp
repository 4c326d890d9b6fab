// The console's MIDI box on the offscreen platform and Qt's loop, the box on fake ports, the OSC
// output sending to a socket of ours on loopback; each figure beside its reference from the same run:
//  - a controller message handed over by the box's port until its datagram is handed to the kernel
//    (and until the socket has it), p50/p99, against a mouse move of another fader of the same
//    window through the same engine and output (target: within 1.2x);
//  - a sweep of the 24 faders, 24 x 128 controller messages in 1 s from a thread of their own as
//    a port's thread delivers them: the main thread's CPU (target under 10 % of a core) with the
//    window on show, and again hidden (all but the painting), against the window idle as long; and
//    the last value of every fader as the socket received it.
// Timing is reported, never judged; a fader whose last value did not arrive fails the run.
#include <QApplication>
#include <QSlider>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/console/MainForm.h"
#include "bench/Percentiles.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "platform/qt/QtLoop.h"
#include "platform/testing/FakeMidi.h"
#include "tests/support/PxsimProcess.h"

using namespace dmx;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr const char* Box = "Box:Box MIDI 1";
constexpr int Faders = 24;

double Us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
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

// When the output last handed a datagram to the kernel, and how many it handed so far.
std::atomic<int64_t> gSends{0};
Clock::time_point gLastSend;
std::unique_ptr<platform::IUdpSocket> (*gPosixSocket)() = nullptr;

class TTimedSocket : public platform::IUdpSocket {
public:
    TTimedSocket() : FSocket(gPosixSocket()) {
        FSocket->OnReceive = [this](const platform::TUdpDatagram& d) {
            if (OnReceive) OnReceive(d);
        };
    }
    void Bind(const std::string& Address, uint16_t Port) override { FSocket->Bind(Address, Port); }
    void Close() override { FSocket->Close(); }
    bool IsOpen() const override { return FSocket->IsOpen(); }
    uint16_t LocalPort() const override { return FSocket->LocalPort(); }
    void SetBroadcast(bool Value) override { FSocket->SetBroadcast(Value); }
    void SendTo(const std::string& Address, uint16_t Port, const uint8_t* Data, size_t Size) override {
        FSocket->SendTo(Address, Port, Data, Size);
        gLastSend = Clock::now();
        ++gSends;
    }
    void SetReuseAddress(bool Value) override { FSocket->SetReuseAddress(Value); }

private:
    std::unique_ptr<platform::IUdpSocket> FSocket;
};

// A channel change as the OSC output sends it: a one-message bundle of "/dmx/ch/N" with a float.
// N is the channel counted from 1.
struct TChannelDatagram {
    int Channel;
    float Value;
};

std::optional<TChannelDatagram> ParseChannel(const uint8_t* AData, size_t ASize) {
    static constexpr char Prefix[] = "/dmx/ch/";
    const auto* at = static_cast<const uint8_t*>(::memmem(AData, ASize, Prefix, sizeof Prefix - 1));
    if (!at) return std::nullopt;
    const size_t start = size_t(at - AData);
    size_t end = start + sizeof Prefix - 1;
    int channel = 0, digits = 0;
    for (; end < ASize && AData[end] >= '0' && AData[end] <= '9' && digits < 4; ++end, ++digits)
        channel = channel * 10 + (AData[end] - '0');
    if (digits == 0 || end >= ASize || AData[end] != 0) return std::nullopt;
    // The address and the type tag ",f" are each padded to four bytes; the float follows.
    const size_t tags = start + ((end - start) / 4 + 1) * 4;
    if (tags + 8 > ASize || AData[tags] != ',' || AData[tags + 1] != 'f') return std::nullopt;
    uint32_t bits;
    std::memcpy(&bits, AData + tags + 4, 4);
    bits = ntohl(bits);
    float value;
    std::memcpy(&value, &bits, 4);
    return TChannelDatagram{channel, value};
}

// The controller's end of the output: a socket on loopback that the output sends to.
class TReceiver {
public:
    TReceiver() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
        FPort = ntohs(sa.sin_port);
        timeval tv{0, 100000};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TReceiver() { ::close(FFd); }
    uint16_t Port() const { return FPort; }

    // The next channel change that arrives within about ATimeoutMs; other datagrams (the output's
    // greeting) are skipped.
    std::optional<TChannelDatagram> Next(int ATimeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
        uint8_t buf[2048];
        while (Clock::now() < until) {
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            if (n <= 0) continue;
            if (auto d = ParseChannel(buf, size_t(n))) return d;
        }
        return std::nullopt;
    }
    void Drain() {
        uint8_t buf[2048];
        while (::recv(FFd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t FPort = 0;
};

struct TLatency {
    std::vector<double> KernelUs, ArrivalUs;
};

constexpr int Steps = 128; // messages per fader in a sweep

// The value a fader ends a sweep on: odd faders sweep up, even ones down.
int FinalOf(int AFader) {
    return AFader % 2 ? 255 : 0;
}

// Reads the socket on a thread of its own, keeping each channel's last value and count, and when
// each channel first showed its final value since Reset.
class TSocketReader {
public:
    explicit TSocketReader(TReceiver& ARx) : FRx(ARx), FThread([this] { Run(); }) {}
    ~TSocketReader() {
        FStop = true;
        FThread.join();
    }
    // Only while nothing is being sent.
    void Reset(Clock::time_point AStart) {
        FStart = AStart.time_since_epoch().count();
        for (int f = 0; f <= Faders; ++f) {
            Last[size_t(f)] = -1;
            Count[size_t(f)] = 0;
            FDone[size_t(f)] = false;
        }
        Settled = 0;
        SettledAtUs = 0;
    }

    std::array<std::atomic<int>, Faders + 1> Last{}, Count{};
    std::atomic<int> Settled{0}; // channels whose final value has come
    std::atomic<int64_t> SettledAtUs{0};

private:
    void Run() {
        while (!FStop) {
            const auto d = FRx.Next(100);
            if (!d || d->Channel < 1 || d->Channel > Faders) continue;
            const size_t f = size_t(d->Channel);
            Last[f] = int(d->Value);
            ++Count[f];
            if (int(d->Value) == FinalOf(d->Channel) && !FDone[f].exchange(true)) {
                SettledAtUs = int64_t(Us(Clock::time_point(Clock::duration(FStart.load())), Clock::now()));
                ++Settled;
            }
        }
    }
    TReceiver& FRx;
    std::atomic<bool> FStop{false};
    std::array<std::atomic<bool>, Faders + 1> FDone{};
    std::atomic<Clock::rep> FStart{0};
    std::thread FThread;
};

// Runs the loop until ADone, asked on a 5 ms tick (the idle reference runs the same tick).
void RunUntil(const std::function<bool()>& ADone) {
    bool end = false;
    platform::TTimer tick(5);
    tick.OnTimer = [&] { end = ADone(); };
    tick.SetEnabled(true);
    while (!end)
        platform::HandleMessage();
}

struct TSweep {
    double Cpu = 0, Wall = 0; // the main thread's share of a core, over Wall seconds
    int Settled = 0;          // faders whose final value arrived
    double SettledMs = 0;     // when the last of them did, from the first message
    int Wrong = 0;            // faders whose last datagram was not the final value
    int Datagrams = 0, Fewest = 0, Most = 0;
};

// 24 x 128 controller messages over one second, in 128 bursts of one message per fader, handed to
// the port from a thread as its own thread would; the main thread runs its loop until every
// fader's final value has reached the socket (or 3 s have passed).
TSweep Sweep(platform::testing::TFakeMidi& AMidi, TSocketReader& AReader) {
    const auto start = Clock::now();
    AReader.Reset(start);
    const double c0 = ThreadCpuSeconds();
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (int step = 0; step < Steps; ++step) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 * step / Steps));
            for (int f = 1; f <= Faders; ++f)
                AMidi.Receive(Box, {0xB0, uint8_t(f), uint8_t(f % 2 ? step : Steps - 1 - step)});
        }
        fed = true;
    });
    const auto giveUp = start + std::chrono::seconds(3);
    RunUntil([&] { return (fed && AReader.Settled == Faders) || Clock::now() > giveUp; });
    TSweep r;
    r.Wall = Us(start, Clock::now()) / 1e6;
    r.Cpu = (ThreadCpuSeconds() - c0) / r.Wall;
    feeder.join();
    RunLoopFor(100); // a datagram later than the final value would come by now
    r.Settled = AReader.Settled;
    r.SettledMs = double(AReader.SettledAtUs) / 1000;
    r.Fewest = 1 << 30;
    for (int f = 1; f <= Faders; ++f) {
        const int last = AReader.Last[size_t(f)], count = AReader.Count[size_t(f)];
        if (last != FinalOf(f)) {
            ++r.Wrong;
            std::printf("  fader %d: last value %d, not %d\n", f, last, FinalOf(f));
        }
        r.Datagrams += count;
        r.Fewest = std::min(r.Fewest, count);
        r.Most = std::max(r.Most, count);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::printf("usage: midi_bench\n"
                    "The console's MIDI box on fake ports with the OSC output to a socket on loopback:\n"
                    "box-to-datagram latency against the mouse's, then a 24-fader sweep, shown and hidden "
                    "(about 15 s).\n");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The MIDI map would be kept here, not in the user's folder.
    const fs::path config = fs::temp_directory_path() / ("lumacue-midi-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    platform::testing::TFakeMidi midi;
    midi.Inputs = midi.Outputs = {Box};
    using namespace apps::parts;
    apps::TModuleSet modules({PosixUdp(), OSCServerList(), DMXOutputs(), OSCOutputs(), OSCMethods()});
    gPosixSocket = platform::NewUdpSocket.Installed();
    platform::NewUdpSocket = []() -> std::unique_ptr<platform::IUdpSocket> {
        return std::make_unique<TTimedSocket>();
    };

    int rc = 0;
    {
        apps::TModuleSet sockets({OSCServers()});
        TReceiver rx;
        auto output = NewOSCShowOutput("127.0.0.1", rx.Port(), testsupport::FreeUdpPort());
        auto intf = foundation::Supports<IDMXInterface>(output);
        intf->SetActive(true);
        auto form = std::make_unique<console::TForm1>();
        form->show();
        form->ActiveDeviceChanged();
        form->Midi().SetInput(Box);
        form->Midi().SetOutput(Box);
        auto* boxFader = form->findChild<QSlider*>("TrackBar3");   // controller 3 moves it
        auto* mouseFader = form->findChild<QSlider*>("TrackBar4"); // the mouse moves this one
        if (DMXOutput()->GetActiveDMXInterface() != intf.get() || !form->Midi().InputOpen() ||
            !form->Midi().OutputOpen() || !boxFader || !mouseFader) {
            std::fprintf(stderr, "the console is not bound to the OSC output and the box\n");
            return 1;
        }
        RunLoopFor(100);
        rx.Drain();

        // ---- Latency. Each move is the first after the engine's 10 ms interval, so it leaves at
        // once; both come to the main thread through its loop (the box's through the port's
        // hand-over, the mouse's as a posted event), on faders whose value they change.
        constexpr int Samples = 300, WarmUp = 30;
        TLatency box, mouse;
        int lost = 0, extra = 0;
        for (int i = 0; i < Samples + WarmUp; ++i) {
            for (int kind = 0; kind < 2; ++kind) {
                RunLoopFor(12);
                midi.Take(Box);
                const int64_t sends = gSends;
                const auto start = Clock::now();
                if (kind == 0) {
                    midi.Receive(Box, {0xB0, 3, uint8_t(i % 2 ? 20 : 100)}); // 40 and 201 on the fader
                } else {
                    platform::Post([&, v = i % 2 ? 40 : 201] { mouseFader->setValue(v); });
                }
                platform::ProcessMessages();
                const auto d = rx.Next(1000);
                const auto arrived = Clock::now();
                if (!d || d->Channel != (kind == 0 ? 3 : 4)) {
                    ++lost;
                    continue;
                }
                if (gSends != sends + 1) ++extra;
                if (i < WarmUp) continue;
                TLatency& l = kind == 0 ? box : mouse;
                l.KernelUs.push_back(Us(start, gLastSend));
                l.ArrivalUs.push_back(Us(start, arrived));
            }
        }
        if (box.KernelUs.empty() || mouse.KernelUs.empty()) {
            std::fprintf(stderr, "no channel change reached the socket\n");
            return 1;
        }
        const auto bk = bench::Percentiles(box.KernelUs), mk = bench::Percentiles(mouse.KernelUs),
                   ba = bench::Percentiles(box.ArrivalUs), ma = bench::Percentiles(mouse.ArrivalUs);
        std::printf("to the datagram handed to the kernel (%zu each):\n", box.KernelUs.size());
        std::printf("  box controller  p50 %7.1f us  p99 %7.1f us\n", bk.P50, bk.P99);
        std::printf("  mouse fader     p50 %7.1f us  p99 %7.1f us\n", mk.P50, mk.P99);
        std::printf("  box / mouse     p50 %.2fx  p99 %.2fx (target within 1.2x: p50 %s, p99 %s)\n",
                    bk.P50 / mk.P50, bk.P99 / mk.P99, bk.P50 <= 1.2 * mk.P50 ? "met" : "NOT met",
                    bk.P99 <= 1.2 * mk.P99 ? "met" : "NOT met");
        std::printf("to the datagram received on loopback:\n");
        std::printf("  box controller  p50 %7.1f us  p99 %7.1f us\n", ba.P50, ba.P99);
        std::printf("  mouse fader     p50 %7.1f us  p99 %7.1f us\n", ma.P50, ma.P99);
        std::printf("  box / mouse     p50 %.2fx  p99 %.2fx\n", ba.P50 / ma.P50, ba.P99 / ma.P99);
        if (lost || extra)
            std::printf("  moves without their datagram: %d; moves with more than one datagram: %d\n", lost,
                        extra);

        // ---- The sweep, once with the window on show and once with it hidden (the same work but
        // for painting), against the window idle as long.
        TSocketReader reader(rx);
        RunLoopFor(50);
        const TSweep shown = Sweep(midi, reader);
        form->hide();
        RunLoopFor(300);
        const TSweep hidden = Sweep(midi, reader);
        form->show();
        RunLoopFor(300);
        const auto idleStart = Clock::now();
        const double c0 = ThreadCpuSeconds();
        RunUntil([&] { return Us(idleStart, Clock::now()) / 1e6 >= shown.Wall; });
        const double idle = (ThreadCpuSeconds() - c0) / (Us(idleStart, Clock::now()) / 1e6);

        std::printf("24-fader sweep (%d messages in 1 s), the main thread's CPU:\n", Faders * Steps);
        std::printf("  window on show  %6.2f %% of a core over %.2f s (target under 10 %%: %s)\n",
                    100 * shown.Cpu, shown.Wall, shown.Cpu < 0.10 ? "met" : "NOT met");
        std::printf("  window hidden   %6.2f %% of a core over %.2f s\n", 100 * hidden.Cpu, hidden.Wall);
        std::printf("  idle, on show   %6.2f %% of a core\n", 100 * idle);
        for (const TSweep* s : {&shown, &hidden}) {
            std::printf("  %s: last values of %d of %d faders arrived, the last %.0f ms after the sweep "
                        "began, %d wrong at the end; %d datagrams, %d to %d per fader\n",
                        s == &shown ? "on show" : "hidden ", s->Settled, Faders, s->SettledMs, s->Wrong,
                        s->Datagrams, s->Fewest, s->Most);
            if (s->Wrong || s->Settled != Faders) rc = 1;
        }

        form.reset();
        intf->SetActive(false);
        sockets.Finalize(); // before the output goes
    }
    fs::remove_all(config);
    return rc;
}
