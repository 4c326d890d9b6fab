// pxsim: a PX-40 controller simulated on UDP, for tests, demos and benchmarks. See --help.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "tools/pxsim/Loop.h"
#include "tools/pxsim/Options.h"

using namespace pxsim;

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(SignalPipe[1], &b, 1);
}

void CatchEndSignals() {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int Run(const TOptions& o) {
    CatchEndSignals();
    TSimulatorOptions so = o.Simulator;
    if (o.Verbose) so.Endpoint.Log = stdout;
    TSimulator sim(so);
    if (o.SeedMemory >= 0) sim.Controller().Memory().Seed(o.SeedMemory);
    if (!o.MemoryFile.empty()) sim.Controller().Memory().LoadFile(o.MemoryFile);
    sim.Endpoint().Open();
    std::printf("pxsim listening on %s\n", ToText(sim.Endpoint().Local()).c_str());
    std::fflush(stdout);

    TLoop loop(SteadyMs);
    loop.Watch(sim.Endpoint().Fd(), [&] { sim.Endpoint().ReceiveAll(); });
    loop.Watch(SignalPipe[0], [&] { loop.Stop(); });
    loop.Timer([&] { return sim.NextDeadline(); }, [&] { sim.Tick(); });
    // Whatever ends the loop, the memory is saved: a test compares it with what it sent.
    try {
        loop.Run();
    } catch (...) {
        if (!o.SaveMemoryFile.empty()) sim.Controller().Memory().SaveFile(o.SaveMemoryFile);
        throw;
    }
    if (!o.SaveMemoryFile.empty()) sim.Controller().Memory().SaveFile(o.SaveMemoryFile);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const TOptions o = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (o.Help) {
            std::fputs(UsageText, stdout);
            return 0;
        }
        return Run(o);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "pxsim: %s\nTry pxsim --help.\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pxsim: %s\n", e.what());
        return 1;
    }
}
