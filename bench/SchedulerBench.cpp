// The scheduler's costs: one clock check over 1,000 events that are not due; the process service's
// latencies (spawn to running, exit to the terminated notice, a write to the child and its echo)
// against bare posix_spawn + waitpid in the same run, as p50/p99; and the CPU that ten idle watched
// players cost against none.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/testing/VirtualLoop.h"
#include "scheduler/Events.Media.h"
#include "scheduler/FileExecuteService.h"

using namespace scheduler;
using Clock = std::chrono::steady_clock;

// The process environment, handed to each posix_spawnp child.
extern char** environ;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes v by value, so sorting leaves the caller's samples untouched. p50 is index size / 2 and
// p99 is min(size − 1, size × 99 / 100): 200 samples give 100 and 198, and 500 give 250 and 495.
// An empty set adds no counters.
void Percentiles(benchmark::State& state, std::vector<double> v, const char* name) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_p50_ms"] = v[v.size() / 2];
    state.counters[std::string(name) + "_p99_ms"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Real time passes while posted work is run.
template <class F> void Until(F done) {
    // Has no time limit, so it waits forever if done never becomes true.
    while (!done()) {
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void BM_ClockCheck1000Events(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    // Fixes the virtual clock at 12:00, so the events below stay outside their 3:00 to 4:59
    // windows.
    loop.SetLocalNow(platform::EncodeDate(2026, 1, 5) + platform::EncodeTime(12, 0));
    TEventsLauncher launcher;
    for (int i = 0; i < 1000; ++i) {
        auto* e = launcher.AddEvent<TEventMedia>();
        // i % 60 spreads the on times over 03:00 to 03:59 and the off times over 04:00 to 04:59.
        e->Schedule().SetTimeOn(platform::EncodeTime(3, i % 60));
        e->Schedule().SetTimeOff(platform::EncodeTime(4, i % 60));
    }
    for (auto _ : state) // the time per iteration is the time per tick
        launcher.CheckClock();
}
BENCHMARK(BM_ClockCheck1000Events)->Unit(benchmark::kMicrosecond);

void BM_BareSpawnAndWait(benchmark::State& state) {
    std::vector<double> total;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        pid_t pid;
        // posix_spawnp takes char* const[], hence the const_cast. "true" is looked up on PATH.
        char* argv[] = {const_cast<char*>("true"), nullptr};
        if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
            state.SkipWithError("spawn failed");
        int status;
        ::waitpid(pid, &status, 0);
        total.push_back(Ms(Clock::now() - t0));
    }
    Percentiles(state, total, "spawn_to_exit");
}
// Fixed at 200 iterations, like the service case, so both percentile sets rest on the same number
// of samples.
BENCHMARK(BM_BareSpawnAndWait)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ServiceSpawnAndTerminated(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    InstallFileExecuteService();
    std::vector<double> running, total;
    for (auto _ : state) {
        bool ended = false;
        const auto t0 = Clock::now();
        // spawn_to_running covers only the return of this call. total runs until the terminated
        // handler fires.
        auto io = NewFileExecute()->ExecuteAndReturnWithStdInOut({"true"});
        running.push_back(Ms(Clock::now() - t0));
        io->SetOnTerminated([&](void*) { ended = true; });
        // ended is set by the handler when that notice is run during Until's ProcessMessages
        // calls.
        Until([&] { return ended; });
        total.push_back(Ms(Clock::now() - t0));
    }
    Percentiles(state, running, "spawn_to_running");
    Percentiles(state, total, "spawn_to_terminated_event");
}
BENCHMARK(BM_ServiceSpawnAndTerminated)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_WriteStdInToChild(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    InstallFileExecuteService();
    // One cat child serves every iteration.
    auto io = NewFileExecute()->ExecuteAndReturnWithStdInOut({"cat"});
    std::vector<double> echo;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        io->WriteStdIn("x");
        Until([&] { return io->GetReadStdOutSize() > 0; });
        echo.push_back(Ms(Clock::now() - t0));
        // Empties the output, so the next iteration's size check waits for the new echo and not
        // this one.
        io->ReadStdOut();
    }
    io->Terminate();
    // Waits for the child to end before io and the loop are destroyed.
    Until([&] { return io->GetTerminated(); });
    Percentiles(state, echo, "write_to_echo");
}
BENCHMARK(BM_WriteStdInToChild)->Iterations(500)->Unit(benchmark::kMillisecond);

// User plus system time of the whole process, all threads included. Seconds and microseconds are
// summed separately, then combined.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The share of one core this process uses over 3 s with N idle players watched.
void BM_IdleWatchers(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    InstallFileExecuteService();
    std::vector<IPtr<IFileExecuteIO>> players;
    for (int i = 0; i < state.range(0); ++i)
        players.push_back(NewFileExecute()->ExecuteAndReturnWithStdInOut({"sleep", "30"}));
    double share = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // CPU seconds over the 3 s, as a percentage of one core. For example, 0.03 s of CPU gives
        // 1%.
        share = (CpuSeconds() - c0) / 3 * 100;
    }
    state.counters["core_percent"] = share;
    // Every player is told to end and then waited for, before the vector and the loop are
    // destroyed.
    for (auto& p : players)
        p->Terminate();
    Until([&] {
        return std::all_of(players.begin(), players.end(), [](auto& p) { return p->GetTerminated(); });
    });
}
// Arg 0 is the baseline with no players. A single iteration suffices because each one lasts 3 s.
BENCHMARK(BM_IdleWatchers)->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
