#include "tools/pxsim/Options.h"

#include <charconv>
#include <cmath>

namespace pxsim {

const char* const UsageText =
    R"(Usage: pxsim [options]
Plays the device side of a PX-40 controller over OSC on UDP.

  --listen ADDR[:PORT]   listen and answer on this IPv4 address and port (default 127.0.0.1:9000;
                         port 0: any free port); prints "pxsim listening on ADDR:PORT" when ready
  --report MODE          how changes of many channels are reported: channels (one /dmx/ch/N each,
                         the default), arrays (/dmx/set/ch/array/N) or blob (/dmx/set/ch)
  --clamp LO:HI          hold every channel value within LO..HI, so answers differ from requests
  --seed-memory N        fill shows 1, 2, ... with N scenes each (200 ms stand, 100 ms fade) until
                         the 100 scenes are used
  --memory FILE          load the memory from a backup file (52 500 bytes)
  --save-memory FILE     write the memory as a backup file when pxsim ends (SIGTERM, SIGINT)
  --drop PCT             drop this share of the datagrams pxsim sends
  --delay MS[:PCT]       hold back sent datagrams by MS milliseconds (all of them, or PCT percent)
  --duplicate PCT        send this share of the datagrams twice
  --seed N               seed of the faults' random choices (default 1)
  --verbose              print every message in and out, one line each
  --help                 this text
)";

namespace {

double Number(const std::string& option, const std::string& text, double lo, double hi) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < lo || v > hi)
        throw EUsage(option + " wants a number from " + std::to_string(int64_t(lo)) + " to " +
                     std::to_string(int64_t(hi)) + ", not \"" + text + "\"");
    return v;
}

int Whole(const std::string& option, const std::string& text, double lo, double hi) {
    const double v = Number(option, text, lo, hi);
    if (v != std::floor(v)) throw EUsage(option + " wants a whole number, not \"" + text + "\"");
    return int(v);
}

} // namespace

TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    auto& ep = o.Simulator.Endpoint;
    auto& faults = ep.Faults;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& opt = args[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= args.size()) throw EUsage(opt + " wants a value");
            return args[++k];
        };
        if (opt == "--help" || opt == "-h") {
            o.Help = true;
        } else if (opt == "--verbose") {
            o.Verbose = true;
        } else if (opt == "--listen") {
            const std::string v = value();
            const auto colon = v.find(':');
            ep.Address = v.substr(0, colon);
            uint32_t ignored;
            if (!ParseIPv4(ep.Address, ignored))
                throw EUsage("--listen wants an IPv4 address, not \"" + v + "\"");
            if (colon != std::string::npos)
                ep.Port = uint16_t(Whole("--listen", v.substr(colon + 1), 0, 65535));
        } else if (opt == "--report") {
            const std::string v = value();
            auto& mode = o.Simulator.Controller.Report;
            if (v == "channels")
                mode = TReportMode::Channels;
            else if (v == "arrays")
                mode = TReportMode::Arrays;
            else if (v == "blob")
                mode = TReportMode::Blob;
            else
                throw EUsage("--report wants channels, arrays or blob, not \"" + v + "\"");
        } else if (opt == "--clamp") {
            const std::string v = value();
            const auto colon = v.find(':');
            if (colon == std::string::npos) throw EUsage("--clamp wants LO:HI, not \"" + v + "\"");
            auto& c = o.Simulator.Controller;
            c.ClampLo = Whole("--clamp", v.substr(0, colon), 0, 255);
            c.ClampHi = Whole("--clamp", v.substr(colon + 1), 0, 255);
            if (c.ClampLo > c.ClampHi) throw EUsage("--clamp wants LO no greater than HI, not \"" + v + "\"");
        } else if (opt == "--seed-memory") {
            o.SeedMemory = Whole(opt, value(), 0, NScenes);
        } else if (opt == "--memory") {
            o.MemoryFile = value();
        } else if (opt == "--save-memory") {
            o.SaveMemoryFile = value();
        } else if (opt == "--drop") {
            faults.DropPct = Number(opt, value(), 0, 100);
        } else if (opt == "--duplicate") {
            faults.DuplicatePct = Number(opt, value(), 0, 100);
        } else if (opt == "--delay") {
            const std::string v = value();
            const auto colon = v.find(':');
            faults.DelayMs = Number(opt, v.substr(0, colon), 0, 60000);
            if (colon != std::string::npos) faults.DelayPct = Number(opt, v.substr(colon + 1), 0, 100);
        } else if (opt == "--seed") {
            faults.Seed = uint64_t(Number(opt, value(), 0, 9007199254740992.0));
        } else {
            throw EUsage("unknown option \"" + opt + "\"");
        }
    }
    if (o.SeedMemory >= 0 && !o.MemoryFile.empty())
        throw EUsage("--seed-memory and --memory exclude each other");
    return o;
}

} // namespace pxsim
