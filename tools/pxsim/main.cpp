// pxsim: a PX-40 controller simulated on UDP, for tests, demos and benchmarks. See --help.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "tools/pxsim/Loop.h"
#include "tools/pxsim/Mdns.h"
#include "tools/pxsim/Options.h"

using namespace pxsim;

namespace {

int SignalPipe[2] = {-1, -1};

// The signal's number goes through the pipe, so that the loop knows what was asked.
void OnSignal(int sig) {
    const char b = char(sig);
    [[maybe_unused]] auto n = ::write(SignalPipe[1], &b, 1);
}

void CatchSignals() {
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// One simulated controller and, with --mdns, its announcement.
struct TUnit {
    std::unique_ptr<TSimulator> Sim;
    std::unique_ptr<TMdnsResponder> Mdns;
};

int Run(const TOptions& o) {
    CatchSignals();
    uint32_t first = 0;
    ParseIPv4(o.Simulator.Endpoint.Address, first);
    if (!o.MdnsName.empty() && (first >> 24) == 127)
        throw std::runtime_error("--mdns needs an address of a network interface, not a loopback one");

    std::vector<TUnit> units;
    for (int k = 0; k < o.Count; ++k) {
        TSimulatorOptions so = o.Simulator;
        const uint32_t address = first + uint32_t(k);
        so.Endpoint.Address = std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) +
                              "." + std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
        if (o.Verbose) so.Endpoint.Log = stdout;
        TUnit u;
        u.Sim = std::make_unique<TSimulator>(so);
        TSimulator& sim = *u.Sim;
        if (o.SeedMemory >= 0) sim.Controller().Memory().Seed(o.SeedMemory);
        if (!o.MemoryFile.empty()) sim.Controller().Memory().LoadFile(o.MemoryFile);
        sim.Endpoint().Open();
        std::printf("pxsim listening on %s\n", ToText(sim.Endpoint().Local()).c_str());
        if (!o.MdnsName.empty()) {
            const std::string name = o.Count == 1 ? o.MdnsName : o.MdnsName + "-" + std::to_string(k + 1);
            u.Mdns = std::make_unique<TMdnsResponder>(
                TMdnsOptions{name, address, sim.Endpoint().Local().Port, DefaultTxt(name, address)},
                SteadyMs);
            u.Mdns->Open();
            std::printf("pxsim announcing %s._osc._udp.local\n", name.c_str());
        }
        units.push_back(std::move(u));
    }
    std::fflush(stdout);

    TLoop loop(SteadyMs);
    for (auto& u : units) {
        TSimulator* sim = u.Sim.get();
        loop.Watch(sim->Endpoint().Fd(), [sim] { sim->Endpoint().ReceiveAll(); });
        loop.Timer([sim] { return sim->NextDeadline(); }, [sim] { sim->Tick(); });
        if (TMdnsResponder* m = u.Mdns.get()) {
            loop.Watch(m->Fd(), [m] { m->ReceiveAll(); });
            loop.Timer([m] { return m->NextDeadline(); }, [m] { m->Tick(); });
        }
    }
    loop.Watch(SignalPipe[0], [&] {
        char sig;
        while (::read(SignalPipe[0], &sig, 1) == 1) {
            if (sig == SIGUSR1 || sig == SIGUSR2) {
                for (auto& u : units) {
                    if (!u.Mdns) continue;
                    if (sig == SIGUSR1)
                        u.Mdns->SetSilent(!u.Mdns->Silent());
                    else
                        for (const auto& [key, value] : u.Mdns->Txt())
                            if (key == "timestamp") {
                                u.Mdns->SetTxt(key, std::to_string(std::stoll(value) + 1));
                                break;
                            }
                }
            } else {
                loop.Stop();
            }
        }
    });
    // Whatever ends the loop, the memory is saved: a test compares it with what it sent.
    auto saveMemory = [&] {
        if (!o.SaveMemoryFile.empty()) units.front().Sim->Controller().Memory().SaveFile(o.SaveMemoryFile);
    };
    try {
        loop.Run();
    } catch (...) {
        saveMemory();
        throw;
    }
    saveMemory();
    return 0; // the responders say goodbye as they go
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
