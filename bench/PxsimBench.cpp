// pxsim as a load generator must never be the bottleneck: answered "/dmx/ch" messages per second on
// loopback, and the round trip of one message, each against a bare liblo server that echoes what it
// gets, measured in the same run. Requests go out as the programs send them: one-message bundles.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "tools/pxsim/Loop.h"
#include "tools/pxsim/Simulator.h"
#include "tools/pxsim/Wire.h"

using namespace pxsim;

namespace {

// pxsim on its own thread, as the program runs it: one loop over its socket and its timers.
struct TPxsimServer {
    // Sim is used by the thread until the destructor joins it.
    std::unique_ptr<TSimulator> Sim;
    std::thread Thread;
    // One byte written to StopPipe[1] makes StopPipe[0] readable, and the loop's watch on it stops
    // the loop.
    int StopPipe[2];

    TPxsimServer() {
        TSimulatorOptions o;
        o.Endpoint.Port = 0;
        Sim = std::make_unique<TSimulator>(o);
        // The endpoint is opened before the thread starts, so Port() is valid once the constructor
        // returns.
        Sim->Endpoint().Open();
        if (::pipe(StopPipe) != 0) throw std::runtime_error("pipe");
        Thread = std::thread([this] {
            TLoop loop(SteadyMs);
            // A readable socket drains every pending datagram. The timer asks NextDeadline each
            // time and runs Tick when that deadline comes.
            loop.Watch(Sim->Endpoint().Fd(), [this] { Sim->Endpoint().ReceiveAll(); });
            // Capturing loop by reference holds because loop lives in the thread's body until Run
            // returns.
            loop.Watch(StopPipe[0], [&] { loop.Stop(); });
            loop.Timer([this] { return Sim->NextDeadline(); }, [this] { Sim->Tick(); });
            loop.Run();
        });
    }
    ~TPxsimServer() {
        // join waits for Run to return before the pipe's ends are closed.
        [[maybe_unused]] auto n = ::write(StopPipe[1], "x", 1);
        Thread.join();
        ::close(StopPipe[0]);
        ::close(StopPipe[1]);
    }
    uint16_t Port() const { return Sim->Endpoint().Local().Port; }
};

// The baseline: liblo's own server, echoing every "/dmx/ch/..." to where it came from.
struct TEchoServer {
    lo_server Server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    std::atomic<bool> Stop{false};
    std::thread Thread;

    TEchoServer() {
        // A null path and type pattern make the method match every message. Each message is sent
        // back to its source from the same server, so the reply comes from the port the client
        // sent to.
        lo_server_add_method(
            Server, nullptr, nullptr,
            [](const char* path, const char*, lo_arg**, int, lo_message m, void* user) {
                lo_send_message_from(lo_message_get_source(m), static_cast<lo_server>(user), path, m);
                return 0;
            },
            Server);
        Thread = std::thread([this] {
            // The 20 ms receive timeout bounds how long Stop takes to be noticed.
            while (!Stop)
                lo_server_recv_noblock(Server, 20);
        });
    }
    ~TEchoServer() {
        // The server is freed only after the thread that polls it has joined.
        Stop = true;
        Thread.join();
        lo_server_free(Server);
    }
    uint16_t Port() const { return uint16_t(lo_server_get_port(Server)); }
};

struct TClient {
    // Bound to loopback on an OS-chosen port, where the answers arrive.
    int Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in To{};
    std::vector<std::vector<uint8_t>> Requests;

    explicit TClient(uint16_t port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // The 1 s timeout makes Receive return false instead of blocking forever on a lost answer.
        timeval tv{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Asks for 1 MiB of receive buffer for the 32 answers of a window; the kernel may grant
        // less.
        int buffer = 1 << 20;
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        To.sin_family = AF_INET;
        To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        To.sin_port = htons(port);
        // Makes 512 requests, one per channel from 1 to 512, each carrying c % 256; channel 300,
        // for example, carries 44.
        for (int c = 1; c <= 512; ++c) {
            // A one-message bundle with the time tag "immediately", as the programs send.
            auto m = Encode({{"/dmx/ch/" + std::to_string(c), {Float(float(c % 256))}}})[0].Bytes;
            // The layout is the 8 bytes of "#bundle" with its nul, an 8-byte time tag whose last
            // byte is 1, a 4-byte big-endian element size, and then the message: 20 + m.size() in
            // all.
            std::vector<uint8_t> b(20 + m.size(), 0);
            std::memcpy(b.data(), "#bundle", 8);
            b[15] = 1;
            const uint32_t n = htonl(uint32_t(m.size()));
            std::memcpy(b.data() + 16, &n, 4);
            std::memcpy(b.data() + 20, m.data(), m.size());
            Requests.push_back(std::move(b));
        }
    }
    ~TClient() { ::close(Fd); }
    void Send(const std::vector<uint8_t>& d) {
        ::sendto(Fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
    }
    // Any datagram counts; its content is not checked.
    bool Receive() {
        uint8_t buf[2048];
        return ::recv(Fd, buf, sizeof buf, 0) > 0;
    }
    // Becomes a listener of pxsim and takes in the state it is answered with.
    void Listen() {
        // Sent as a bare message. The reads that follow, with a 200 ms timeout until silence,
        // discard the state pxsim answers with, so those replies are not counted later.
        Send(Encode({{"/osc/add/UDP", {Int(0)}}})[0].Bytes);
        timeval quick{0, 200000};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &quick, sizeof quick);
        while (Receive()) {
        }
        timeval tv{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
};

// Windows of 32 requests in flight, then their 32 answers.
template <class TServer> void Throughput(benchmark::State& state, bool listen) {
    TServer server;
    TClient client(server.Port());
    if (listen) client.Listen();
    constexpr int window = 32;
    size_t next = 0;
    for (auto _ : state) {
        // Each iteration sends 32 requests, then waits for 32 replies. next cycles through the 512
        // requests.
        for (int k = 0; k < window; ++k)
            client.Send(client.Requests[next++ % client.Requests.size()]);
        for (int k = 0; k < window; ++k)
            if (!client.Receive()) return state.SkipWithError("an answer was lost");
    }
    // Each iteration answers a full window, so the items are iterations × 32.
    state.SetItemsProcessed(state.iterations() * window);
}

template <class TServer> void Latency(benchmark::State& state, bool listen) {
    TServer server;
    TClient client(server.Port());
    if (listen) client.Listen();
    std::vector<double> us;
    size_t next = 0;
    // One request at a time, timed from the send to the first reply.
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        client.Send(client.Requests[next++ % client.Requests.size()]);
        if (!client.Receive()) return state.SkipWithError("an answer was lost");
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    // The indexes follow Percentiles: 100 samples give p50 at index 50 and p99 at index 99.
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}

// Only the pxsim runs subscribe first; the echo server gets no /osc/add/UDP.
void BM_EchoAnswered(benchmark::State& s) {
    Throughput<TEchoServer>(s, false);
}
void BM_PxsimAnswered(benchmark::State& s) {
    Throughput<TPxsimServer>(s, true);
}
void BM_EchoRoundTrip(benchmark::State& s) {
    Latency<TEchoServer>(s, false);
}
void BM_PxsimRoundTrip(benchmark::State& s) {
    Latency<TPxsimServer>(s, true);
}

// The servers run on threads of their own: wall time is what counts.
BENCHMARK(BM_EchoAnswered)->UseRealTime();
// UseRealTime adds the /real_time suffix to the run names that main looks up.
BENCHMARK(BM_PxsimAnswered)->UseRealTime();
BENCHMARK(BM_EchoRoundTrip)->UseRealTime();
BENCHMARK(BM_PxsimRoundTrip)->UseRealTime();

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Runs that errored are not stored, so any lookup for them returns 0.
    std::map<std::string, Run> Runs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) Runs[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(runs);
    }
    double PerSecond(const std::string& name) {
        auto it = Runs.find(name);
        if (it == Runs.end()) return 0;
        auto c = it->second.counters.find("items_per_second");
        return c == it->second.counters.end() ? 0 : double(c->second);
    }
    double Counter(const std::string& name, const char* counter) {
        auto it = Runs.find(name);
        if (it == Runs.end()) return 0;
        auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0 : double(c->second);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    // A throughput ratio is printed only when both runs succeeded.
    const double px = r.PerSecond("BM_PxsimAnswered/real_time"),
                 echo = r.PerSecond("BM_EchoAnswered/real_time");
    std::printf("\n");
    if (px > 0 && echo > 0)
        std::printf(
            "answered /dmx/ch per second: pxsim %.0f, liblo echo %.0f: %.2fx the echo (target 0.8x)\n", px,
            echo, px / echo);
    const std::string lat = "BM_PxsimRoundTrip/real_time", elat = "BM_EchoRoundTrip/real_time";
    // Only the pxsim run is checked; echo counters missing from Runs print as 0.
    if (r.Runs.count(lat))
        std::printf(
            "pxsim answer round trip: p50 %.0f us, p99 %.0f us (target p99 < 1000 us); echo p50 %.0f us, "
            "p99 %.0f us\n",
            r.Counter(lat, "p50_us"), r.Counter(lat, "p99_us"), r.Counter(elat, "p50_us"),
            r.Counter(elat, "p99_us"));
    benchmark::Shutdown();
    return 0;
}
