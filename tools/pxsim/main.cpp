// pxsim: a PX-40 controller simulated on UDP, for tests, demos and benchmarks. See --help.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "tools/pxsim/LegacyLink.h"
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

    // The announcement follows the controller: its values, and silence while it is silent or
    // restarting (no goodbye: a controller that reboots just goes).
    void Follow() const {
        if (!Mdns) return;
        Mdns->SetTxt(Sim->Device().Txt());
        Mdns->SetSilent(Sim->Silent() || Sim->Rebooting());
    }
};

std::string Numbered(const std::string& text, int count, int k) {
    return text.empty() || count == 1 ? text : text + "-" + std::to_string(k + 1);
}

int Run(const TOptions& o) {
    CatchSignals();
    uint32_t first = 0;
    ParseIPv4(o.Simulator.Endpoint.Address, first);
    const bool announce = !o.MdnsName.empty() && !o.NoMdns;
    if (announce && (first >> 24) == 127)
        throw std::runtime_error("--mdns needs an address of a network interface, not a loopback one");

    std::vector<TUnit> units;
    for (int k = 0; k < o.Count; ++k) {
        TSimulatorOptions so = o.Simulator;
        const uint32_t address = first + uint32_t(k);
        so.Endpoint.Address = std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) +
                              "." + std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
        if (o.Verbose) so.Endpoint.Log = stdout;
        const std::string name = Numbered(o.MdnsName, o.Count, k);
        so.Device.Name = so.Device.Name.empty() ? name : Numbered(so.Device.Name, o.Count, k);
        so.Device.HardAddr = Numbered(so.Device.HardAddr, o.Count, k);
        TUnit u;
        u.Sim = std::make_unique<TSimulator>(so);
        TSimulator& sim = *u.Sim;
        if (o.SeedMemory >= 0) sim.Controller().Memory().Seed(o.SeedMemory);
        if (!o.MemoryFile.empty()) sim.Controller().Memory().LoadFile(o.MemoryFile);
        sim.Endpoint().Open();
        const std::string local = ToText(sim.Endpoint().Local());
        std::printf("pxsim listening on %s\n", local.c_str());
        // With several controllers each line says whose it is.
        const std::string prefix = o.Count == 1 ? std::string() : local + " ";
        sim.Log = [prefix](const std::string& line) { std::printf("%s%s\n", prefix.c_str(), line.c_str()); };
        if (announce) {
            u.Mdns = std::make_unique<TMdnsResponder>(
                TMdnsOptions{name, address, sim.Endpoint().Local().Port, sim.Device().Txt()}, SteadyMs);
            u.Mdns->Open();
            std::printf("pxsim announcing %s._osc._udp.local\n", name.c_str());
        }
        units.push_back(std::move(u));
    }
    std::unique_ptr<TLegacyLink> legacy;
    if (o.Legacy) {
        TLegacyOptions lo = o.LegacyLink;
        if (o.Verbose) lo.Log = stdout;
        legacy = std::make_unique<TLegacyLink>(lo, SteadyMs);
        legacy->Open();
        std::printf("pxsim legacy link on %s:%u\n", lo.Address.c_str(), unsigned(legacy->Port()));
    }
    std::fflush(stdout);

    TLoop loop(SteadyMs);
    if (TLegacyLink* l = legacy.get()) {
        loop.Watch(l->Fd(), [l] { l->ReceiveAll(); });
        loop.Timer([l] { return l->NextDeadline(); }, [l] { l->Tick(); });
    }
    for (auto& u : units) {
        TSimulator* sim = u.Sim.get();
        const TUnit* unit = &u;
        sim->OnChanged = [unit] { unit->Follow(); };
        sim->OnNetwork = [unit](bool) { unit->Follow(); };
        loop.Watch([sim] { return sim->Endpoint().Fd(); }, [sim] { sim->Endpoint().ReceiveAll(); });
        loop.Timer([sim] { return sim->NextDeadline(); }, [sim] { sim->Tick(); });
        if (TMdnsResponder* m = u.Mdns.get()) {
            loop.Watch(m->Fd(), [m] { m->ReceiveAll(); });
            loop.Timer([m] { return m->NextDeadline(); }, [m] { m->Tick(); });
        }
    }
    loop.Watch(SignalPipe[0], [&] {
        char sig;
        while (::read(SignalPipe[0], &sig, 1) == 1) {
            if (sig == SIGUSR1) {
                for (auto& u : units) {
                    u.Sim->SetSilent(!u.Sim->Silent());
                    u.Follow();
                }
            } else if (sig == SIGUSR2) {
                for (auto& u : units) {
                    u.Sim->Device().BumpTimeStamp();
                    u.Sim->AfterDispatch();
                }
            } else {
                loop.Stop();
            }
        }
    });
    if (o.EndWithInput)
        loop.Watch(STDIN_FILENO, [&] {
            char buf[256];
            ssize_t n;
            do
                n = ::read(STDIN_FILENO, buf, sizeof buf);
            while (n < 0 && errno == EINTR);
            // Whatever arrives is ignored; the end of the input (or an error reading it) ends pxsim.
            if (n <= 0 && !(n < 0 && errno == EAGAIN)) loop.Stop();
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
    // Line by line, so that a reader of the pipe sees each event as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
