// The legacy link through pxsim on loopback: one chunk's cycle (sent, acknowledged, the next may
// go) as a ratio to a plain UDP request/acknowledge ping-pong of the same size with the same kind of
// peer in the same run; then the cycle's p50 and p99, a firmware transfer's bytes per second and
// the share of a core the main thread used meanwhile.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "bench/TimesReporter.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/LegacySocketClient.h"
#include "tests/support/PxsimProcess.h"

using namespace devicelink;

namespace {

// Payload bytes per chunk, shared by the link benchmark and the plain ping-pong so both move the
// same amount of data.
constexpr size_t ChunkSize = 256;

// Globals, because benchmark functions receive only the State. main sets them before any benchmark
// runs.
testsupport::TLegacySocketClient* gClient = nullptr;
uint16_t gPlainPort = 0;
// Gathers every timed cycle of every run of BM_LinkChunkCycle for the percentiles printed after
// the table.
std::vector<double> gCycles; // microseconds

// The legacy link goes to a free port chosen here; the --listen port 0 is passed as given. Returns
// null if pxsim's ready line does not appear within 10 s.
std::unique_ptr<testsupport::TPxsim> StartPxsim(uint16_t& APort) {
    APort = testsupport::FreeUdpPort();
    auto sim = std::make_unique<testsupport::TPxsim>(std::vector<std::string>{
        PXSIM_PATH, "--listen", "127.0.0.1:0", "--legacy", "127.0.0.1:" + std::to_string(APort)});
    if (!sim->WaitFor("pxsim legacy link on", 10000)) return nullptr;
    return sim;
}

// Each cycle sends one write with the order 18 and pumps the loop until the transmit queue is
// empty. It counts building the packet plus the wait for that queue to drain.
void BM_LinkChunkCycle(benchmark::State& state) {
    const TBytes data(ChunkSize, 0x5A);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pkt_escrituraDatos w;
        w.memoria = 1;
        w.tipo = 2;
        w.numDatos = ChunkSize;
        gClient->enviaPkt(w, 18, data);
        // Only HandleMessage lets the loop process pxsim's reply. Without it the queue count would
        // never change.
        while (gClient->TxQueueCount() != 0)
            platform::HandleMessage();
        gCycles.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
}

// The same datagram and the same kind of peer, without workers or queues: send, block for the
// acknowledgement.
void BM_PlainPingPong(benchmark::State& state) {
    // connect fixes the destination for send and limits recv to datagrams from that peer.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(gPlainPort);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Builds the 16-byte header in the network byte order the link uses. Bytes 4–5 hold Orden,
    // bytes 6–7 hold 16, and bytes 8–11 hold Number big-endian, so Number 1 gives 00 00 00 01. The
    // rest stays zero.
    auto packet = [](uint16_t Orden, uint32_t Number, size_t Size) {
        TBytes b(Size, 0);
        const uint8_t head[] = {0x45, 0x42, 0, 9, uint8_t(Orden >> 8), uint8_t(Orden), 0, 16};
        std::copy(std::begin(head), std::end(head), b.begin());
        for (int i = 0; i < 4; ++i)
            b[8 + size_t(i)] = uint8_t(Number >> (24 - 8 * i));
        return b;
    };
    // Keeps reading until a datagram carries 25 in bytes 4–5. recv returning 0 or an error also
    // ends the wait.
    auto exchange = [&](const TBytes& Out) {
        ::send(fd, Out.data(), Out.size(), 0);
        uint8_t in[2048];
        while (::recv(fd, in, sizeof in, 0) > 0 && !(in[4] == 0 && in[5] == 25)) {
        }
    };
    // A 20-byte datagram with order 23 is exchanged once before the timed loop, so every timed
    // exchange follows a peer that has already answered.
    exchange(packet(23, 0, 20));
    uint32_t number = 1;
    for (auto _ : state) {
        // 28 + 256 = 284 bytes. Byte 21 carries 2, matching w.tipo in the link benchmark, and
        // bytes 22–23 carry the chunk size, 256 as 0x01 0x00.
        TBytes w = packet(18, number++, 28 + ChunkSize);
        w[20] = 0, w[21] = 2, w[22] = uint8_t(ChunkSize >> 8), w[23] = uint8_t(ChunkSize);
        exchange(w);
    }
    ::close(fd);
}

// Takes a copy so the caller's samples stay unsorted. The index is floor(p·n), clamped to the last
// element. For 1000 samples, p = 0.99 gives v[990].
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread, here the main thread, so the link's
// worker threads are left out.
double ThreadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    uint16_t port = 0;
    auto sim = StartPxsim(port);
    // A second pxsim answers the plain ping-pong, so the baseline has the same kind of peer
    // without sharing the link's.
    auto plain = StartPxsim(gPlainPort);
    if (!sim || !plain) {
        std::fprintf(stderr, "pxsim did not start\n");
        return 1;
    }
    foundation::IPtr<testsupport::TLegacySocketClient> client =
        foundation::Make<testsupport::TLegacySocketClient>(port);
    gClient = client.get();
    // The discover reply is filled by hand, with just these fields set, so the client can be set
    // up without running discovery.
    pkt_respuestaDiscover d;
    d.vProt = 9;
    d.vBootloader = 14;
    d.vDisp = 1;
    client->UpdateFromDiscover(d, "127.0.0.1");
    bool confirmed = false;
    client->OnAfterConnect = [&](TQVClient*) { confirmed = true; };
    client->Connect();
    // Connect does not wait for the link. The loop runs for up to 5 s until OnAfterConnect reports
    // it.
    if (!platform::RunLoopUntil([&] { return confirmed; }, 5000)) {
        std::fprintf(stderr, "no link to pxsim\n");
        return 1;
    }

    // Registered only after the link is confirmed, and before Initialize, which parses the
    // benchmark flags.
    benchmark::RegisterBenchmark("LinkChunkCycle", BM_LinkChunkCycle)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PlainPingPong", BM_PlainPingPong)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    bench::TTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Ratio("Chunk cycle through the link", "LinkChunkCycle", "PlainPingPong");
    std::printf("Chunk cycle p50 %.1f us, p99 %.1f us over %zu cycles\n", Percentile(gCycles, 0.5),
                Percentile(gCycles, 0.99), gCycles.size());

    // A whole transfer: 256 records of 250 bytes.
    const auto file = std::filesystem::temp_directory_path() / ("legacy-bench-" + std::to_string(::getpid()));
    // The first four bytes are a placeholder for the total. Each record then adds a big-endian
    // address k·256 and a length byte of 250, followed by 256 bytes of k.
    TBytes image = {0, 0, 0, 0};
    uint32_t total = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t address = k * 256;
        image.insert(image.end(), {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                   uint8_t(address), 250});
        image.insert(image.end(), 256, uint8_t(k));
        total += 250;
    }
    // The total is written little-endian: 256 × 250 = 64000 = 0x0000FA00 becomes 00 FA 00 00.
    for (int i = 0; i < 4; ++i)
        image[size_t(i)] = uint8_t(total >> (8 * i));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The return value is read as failure. The timing covers the whole call, and the CPU share is
    // main-thread time over wall time.
    const bool failed = client->enviaUpdate(file.string(), 9, 9);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    std::filesystem::remove(file);
    std::printf("Firmware transfer %s: %u bytes in %.3f s, %.0f bytes/s; main thread %.1f %% of a core\n",
                failed ? "FAILED" : "done", total, wall, total / wall, 100 * cpu / wall);
    // The client is released before the pxsim processes, which were declared earlier and are
    // destroyed after it.
    client.reset();
    return failed ? 1 : 0;
}
