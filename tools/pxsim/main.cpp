// pxsim: a PX-40 controller simulated on UDP, for tests, demos and benchmarks. See --help.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "tools/pxsim/LegacyLink.h"
#include "tools/pxsim/LegacyNet.h"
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

// Opens a controller's socket (and its announcement under AnnounceName, unless empty); with
// Prefix its printed lines say whose they are.
std::unique_ptr<TUnit> StartUnit(const TSimulatorOptions& so, const std::string& AnnounceName, bool Prefix,
                                 const TOptions& o) {
    auto u = std::make_unique<TUnit>();
    u->Sim = std::make_unique<TSimulator>(so);
    TSimulator& sim = *u->Sim;
    if (o.SeedMemory >= 0) sim.Controller().Memory().Seed(o.SeedMemory);
    if (!o.MemoryFile.empty()) sim.Controller().Memory().LoadFile(o.MemoryFile);
    sim.Endpoint().Open();
    const std::string local = ToText(sim.Endpoint().Local());
    std::printf("pxsim listening on %s\n", local.c_str());
    const std::string prefix = Prefix ? local + " " : std::string();
    sim.Log = [prefix](const std::string& line) { std::printf("%s%s\n", prefix.c_str(), line.c_str()); };
    if (!AnnounceName.empty()) {
        uint32_t address = 0;
        ParseIPv4(so.Endpoint.Address, address);
        u->Mdns = std::make_unique<TMdnsResponder>(
            TMdnsOptions{AnnounceName, address, sim.Endpoint().Local().Port, sim.Device().Txt()}, SteadyMs);
        u->Mdns->Open();
        std::printf("pxsim announcing %s._osc._udp.local\n", AnnounceName.c_str());
    }
    TUnit* unit = u.get();
    sim.OnChanged = [unit] { unit->Follow(); };
    sim.OnNetwork = [unit](bool) { unit->Follow(); };
    return u;
}

// An older controller, and the OSC controller it becomes after a complete firmware transfer.
struct TLegacyUnit {
    std::unique_ptr<TLegacyLink> Link;
    std::unique_ptr<TUnit> Osc;
};

// The OSC PX-40 that a legacy controller becomes: on its address, the OSC port of --listen, its
// MAC text as hard_addr, its name and type; announced unless on loopback or --no-mdns.
void BecomeOsc(TLegacyUnit& L, const TOptions& o) {
    const TLegacyLink& link = *L.Link;
    const TLegacyCore& core = link.Core();
    TSimulatorOptions so = o.Simulator;
    const std::string address = AddressText(link.Address());
    so.Endpoint.Address = address;
    if (o.Verbose) so.Endpoint.Log = stdout;
    so.Device.HardAddr = MacText(core.Mac());
    so.Device.Name = Storable(core.Name()) ? core.Name() : std::string();
    so.Device.DevType = std::to_string(core.Type() & 0xFF);
    so.Device.Ip0 = address + "|" + AddressText(core.Mask()) + "|1";
    std::string announce;
    if (!o.NoMdns && (link.Address() >> 24) != 127) {
        announce = "pxsim-" + MacText(core.Mac());
        announce.erase(std::remove(announce.begin(), announce.end(), '-'), announce.end());
        announce.insert(5, "-");
    }
    try {
        L.Osc = StartUnit(so, announce, true, o);
        std::printf("legacy %s osc on %s\n", address.c_str(), ToText(L.Osc->Sim->Endpoint().Local()).c_str());
    } catch (const std::exception& e) {
        L.Osc.reset();
        std::printf("legacy %s osc failed: %s\n", address.c_str(), e.what());
    }
}

int Run(const TOptions& o) {
    CatchSignals();
    uint32_t first = 0;
    ParseIPv4(o.Simulator.Endpoint.Address, first);
    const bool announce = !o.MdnsName.empty() && !o.NoMdns;
    if (announce && (first >> 24) == 127)
        throw std::runtime_error("--mdns needs an address of a network interface, not a loopback one");

    std::vector<std::unique_ptr<TUnit>> units;
    for (int k = 0; k < o.Count; ++k) {
        TSimulatorOptions so = o.Simulator;
        so.Endpoint.Address = AddressText(first + uint32_t(k));
        if (o.Verbose) so.Endpoint.Log = stdout;
        const std::string name = Numbered(o.MdnsName, o.Count, k);
        so.Device.Name = so.Device.Name.empty() ? name : Numbered(so.Device.Name, o.Count, k);
        so.Device.HardAddr = Numbered(so.Device.HardAddr, o.Count, k);
        // With several controllers each line says whose it is.
        units.push_back(StartUnit(so, announce ? name : std::string(), o.Count != 1, o));
    }
    std::vector<std::unique_ptr<TLegacyUnit>> legacies;
    for (const auto& lo0 : o.Legacy) {
        TLegacyOptions lo = lo0;
        if (o.Verbose) lo.Log = stdout;
        auto u = std::make_unique<TLegacyUnit>();
        u->Link = std::make_unique<TLegacyLink>(lo, SteadyMs);
        TLegacyLink* l = u->Link.get();
        l->Open();
        l->Log = [l](const std::string& line) {
            std::printf("legacy %s %s\n", AddressText(l->Address()).c_str(), line.c_str());
        };
        TLegacyUnit* unit = u.get();
        l->OnBecomeOsc = [unit, &o] { BecomeOsc(*unit, o); };
        std::printf("pxsim legacy link on %s:%u\n", AddressText(l->Address()).c_str(), unsigned(l->Port()));
        legacies.push_back(std::move(u));
    }
    // Broadcasts reach controllers on network interfaces only: none on loopback.
    std::map<uint16_t, std::vector<TLegacyLink*>> byPort;
    for (auto& u : legacies)
        if ((u->Link->Address() >> 24) != 127) byPort[u->Link->Port()].push_back(u->Link.get());
    std::vector<std::unique_ptr<TLegacyBroadcast>> broadcasts;
    for (auto& [port, links] : byPort) {
        broadcasts.push_back(std::make_unique<TLegacyBroadcast>(port, links));
        broadcasts.back()->Open();
        std::printf("pxsim legacy broadcasts on 0.0.0.0:%u\n", unsigned(port));
    }
    std::vector<std::unique_ptr<TLegacyProbe>> probes;
    for (const auto& po : o.Discover)
        probes.push_back(std::make_unique<TLegacyProbe>(po, stdout));
    std::fflush(stdout);

    TLoop loop(SteadyMs);
    constexpr double Never = std::numeric_limits<double>::infinity();
    auto watchUnit = [&loop](std::function<TUnit*()> unit) {
        loop.Watch([unit] { return unit() ? unit()->Sim->Endpoint().Fd() : -1; },
                   [unit] { unit()->Sim->Endpoint().ReceiveAll(); });
        loop.Timer([unit] { return unit() ? unit()->Sim->NextDeadline() : Never; },
                   [unit] { unit()->Sim->Tick(); });
        loop.Watch([unit] { return unit() && unit()->Mdns ? unit()->Mdns->Fd() : -1; },
                   [unit] { unit()->Mdns->ReceiveAll(); });
        loop.Timer([unit] { return unit() && unit()->Mdns ? unit()->Mdns->NextDeadline() : Never; },
                   [unit] { unit()->Mdns->Tick(); });
    };
    for (auto& u : legacies) {
        TLegacyUnit* unit = u.get();
        TLegacyLink* l = unit->Link.get();
        loop.Watch([l] { return l->Fd(); }, [l] { l->ReceiveAll(); });
        loop.Timer([l] { return l->NextDeadline(); }, [l] { l->Tick(); });
        watchUnit([unit] { return unit->Osc.get(); });
    }
    for (auto& b : broadcasts) {
        TLegacyBroadcast* p = b.get();
        loop.Watch(p->Fd(), [p] { p->ReceiveAll(); });
    }
    for (auto& p : probes) {
        TLegacyProbe* probe = p.get();
        probe->Open();
        loop.Watch(probe->Fd(), [probe] { probe->ReceiveAll(); });
    }
    for (auto& u : units) {
        TUnit* unit = u.get();
        watchUnit([unit] { return unit; });
    }
    // Every OSC controller, those that legacy ones became included.
    auto eachUnit = [&](const std::function<void(TUnit&)>& f) {
        for (auto& u : units)
            f(*u);
        for (auto& l : legacies)
            if (l->Osc) f(*l->Osc);
    };
    loop.Watch(SignalPipe[0], [&] {
        char sig;
        while (::read(SignalPipe[0], &sig, 1) == 1) {
            if (sig == SIGUSR1) {
                eachUnit([](TUnit& u) {
                    u.Sim->SetSilent(!u.Sim->Silent());
                    u.Follow();
                });
            } else if (sig == SIGUSR2) {
                eachUnit([](TUnit& u) {
                    u.Sim->Device().BumpTimeStamp();
                    u.Sim->AfterDispatch();
                });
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
        if (!o.SaveMemoryFile.empty()) units.front()->Sim->Controller().Memory().SaveFile(o.SaveMemoryFile);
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
