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
  --report-playing       while a show plays, report the channel values of each scene it enters
                         (those that changed, one /dmx/ch/N each), and the held ones at its end
  --clamp LO:HI          hold every channel value within LO..HI, so answers differ from requests
  --seed-memory N        fill shows 1, 2, ... with N scenes each (200 ms stand, 100 ms fade) until
                         the 100 scenes are used
  --memory FILE          load the memory from a backup file (52 500 bytes)
  --save-memory FILE     write the memory as a backup file when pxsim ends (SIGTERM, SIGINT)
  --drop PCT             drop this share of the datagrams pxsim sends
  --delay MS[:PCT]       hold back sent datagrams by MS milliseconds (all of them, or PCT percent)
  --duplicate PCT        send this share of the datagrams twice
  --seed N               seed of the faults' random choices (default 1)
  --mdns NAME            announce the controller by multicast DNS as "_osc._udp" instance NAME on
                         host NAME.local, from the listening address (not a loopback one), with
                         the TXT values below; announced anew when one changes, goodbye at the end
  --no-mdns              DNS-SD off: nothing announced or answered on multicast DNS (NAME, if
                         given, still names the controller)
  --count N              run N controllers on N consecutive addresses from the listening one, each
                         announced (with --mdns) as NAME-1 ... NAME-N; chosen names and hardware
                         addresses get the same -1 ... -N, and printed lines start with ADDR:PORT
  --verbose              print every message in and out, one line each
  --end-with-input       end when standard input ends: a program that starts pxsim with a pipe
                         there ends it by closing the pipe or by ending, even when it is killed

An older controller on its binary link (numbered, acknowledged, repeated every second):
  --legacy ADDR[:PORT]   play one on this IPv4 address and UDP port (default port 1000); prints
                         "pxsim legacy link on ADDR:PORT" when ready
  --legacy-drop PCT      drop this share of the packets that arrive on it
  --legacy-drop-acks PCT drop this share of its acknowledgements
  --legacy-duplicate PCT send this share of its own packets twice
  --legacy-silent-after N
                         take and answer nothing once N datagrams have arrived
  --legacy-firmware-out FILE
                         write a firmware transfer as it arrives, one "ADDRESS: BYTES" line (hex)
                         per address
  --help                 this text

The device side ("/osc/info" answers "devtype=..;hard_addr=..;dev_ver=..;app_ver=..;name=..;
mem_state=..;timestamp=..;flagsPassword=..;", the TXT values add ip0 and ip1):
  --devtype TEXT         the type code announced (default 18; any text, to try the programs)
  --hard-addr TEXT       hardware address (default the listening address as 8 hex digits)
  --dev-ver H.P.B        hardware, protocol and boot versions (default 1.9.35)
  --app-ver X.Y.Z        application version (default 4.1.8)
  --mem-state N          memory state (default 0)
  --name TEXT            the controller's name (default NAME of --mdns, else pxsim)
  --options N            option bits answered to "/osc/getOptions" (default 0)
  --pass-flags N         password flags answered to "/osc/passGet" (default 0)
  --ip0 TEXT, --ip1 TEXT the two network settings announced (default ADDR|255.255.255.0|1 and
                         0.0.0.0|0.0.0.0|0); "/osc/setNetInfo" replaces them
  --renegotiate-ignore K leave the first K renegotiations ("/osc/flow" with Renegotiate) unanswered
  --mute-after K         answer nothing at all once K numbered packets have run
  --reboot-ms MS         "/osc/restart": off the network this long (default 2000); then the images
                         received apply and "up <info>" is printed
  --no-return            a restart never comes back
  --update-app-ver X.Y.Z what a completed image whose target is X installs (image 35 installs boot
                         version 35)
  --firmware-out DIR     write each completed image's records as received to DIR/image-TARGET.bin
Printed, one line each: "connect", "renegotiation ignored", "disconnect", "reboot", "up <info>",
"image T complete N", "image T refused <why>", "net SLOT <setting>".

Signals: SIGTERM and SIGINT end pxsim. SIGUSR1 makes it fall silent (nothing answered, over OSC
or multicast DNS, and what arrives is dropped) or resume; SIGUSR2 changes the time stamp it
announces.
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

int64_t Whole64(const std::string& option, const std::string& text, double lo, double hi) {
    const double v = Number(option, text, lo, hi);
    if (v != std::floor(v)) throw EUsage(option + " wants a whole number, not \"" + text + "\"");
    return int64_t(v);
}

int Whole(const std::string& option, const std::string& text, double lo, double hi) {
    return int(Whole64(option, text, lo, hi));
}

} // namespace

TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    bool noReturn = false;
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
        } else if (opt == "--end-with-input") {
            o.EndWithInput = true;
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
        } else if (opt == "--report-playing") {
            o.Simulator.Controller.ReportPlaying = true;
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
        } else if (opt == "--mdns") {
            o.MdnsName = value();
            if (o.MdnsName.empty() || o.MdnsName.size() > 50 || o.MdnsName.find('.') != std::string::npos)
                throw EUsage("--mdns wants a name of 1 to 50 characters without a dot");
        } else if (opt == "--no-mdns") {
            o.NoMdns = true;
        } else if (opt == "--devtype" || opt == "--hard-addr" || opt == "--dev-ver" || opt == "--app-ver" ||
                   opt == "--name" || opt == "--ip0" || opt == "--ip1" || opt == "--update-app-ver") {
            const std::string v = value();
            if (v.empty() || !Storable(v))
                throw EUsage(opt + " wants 1 to 200 characters without \";\" or control characters");
            auto& d = o.Simulator.Device;
            (opt == "--devtype"     ? d.DevType
             : opt == "--hard-addr" ? d.HardAddr
             : opt == "--dev-ver"   ? d.DevVer
             : opt == "--app-ver"   ? d.AppVer
             : opt == "--name"      ? d.Name
             : opt == "--ip0"       ? d.Ip0
             : opt == "--ip1"       ? d.Ip1
                                    : d.UpdateAppVer) = v;
        } else if (opt == "--mem-state") {
            o.Simulator.Device.MemState = Whole(opt, value(), 0, 255);
        } else if (opt == "--options") {
            o.Simulator.Device.Options = uint32_t(Whole64(opt, value(), 0, 4294967295.0));
        } else if (opt == "--pass-flags") {
            o.Simulator.Device.PassFlags = uint32_t(Whole64(opt, value(), 0, 4294967295.0));
        } else if (opt == "--renegotiate-ignore") {
            o.Simulator.Device.RenegotiateIgnore = Whole(opt, value(), 0, 1000000);
        } else if (opt == "--mute-after") {
            o.Simulator.Device.MuteAfter = Whole64(opt, value(), 0, 1e15);
        } else if (opt == "--reboot-ms") {
            o.Simulator.Device.RebootMs = Number(opt, value(), 0, 3600000);
        } else if (opt == "--no-return") {
            noReturn = true;
        } else if (opt == "--firmware-out") {
            o.Simulator.Device.FirmwareOut = value();
            if (o.Simulator.Device.FirmwareOut.empty()) throw EUsage("--firmware-out wants a folder");
        } else if (opt == "--count") {
            o.Count = Whole(opt, value(), 1, 1000);
        } else if (opt == "--legacy") {
            const std::string v = value();
            const size_t colon = v.find(':');
            auto& l = o.LegacyLink;
            l.Address = v.substr(0, colon);
            uint32_t address = 0;
            if (!ParseIPv4(l.Address, address))
                throw EUsage("--legacy wants an IPv4 address, not \"" + v + "\"");
            if (colon != std::string::npos) l.Port = uint16_t(Whole(opt, v.substr(colon + 1), 0, 65535));
            o.Legacy = true;
        } else if (opt == "--legacy-drop") {
            o.LegacyLink.DropInPct = Number(opt, value(), 0, 100);
        } else if (opt == "--legacy-drop-acks") {
            o.LegacyLink.DropAckPct = Number(opt, value(), 0, 100);
        } else if (opt == "--legacy-duplicate") {
            o.LegacyLink.DuplicatePct = Number(opt, value(), 0, 100);
        } else if (opt == "--legacy-silent-after") {
            o.LegacyLink.SilentAfter = Whole64(opt, value(), 0, 9007199254740992.0);
        } else if (opt == "--legacy-firmware-out") {
            o.LegacyLink.FirmwareOut = value();
        } else if (opt == "--seed") {
            faults.Seed = uint64_t(Number(opt, value(), 0, 9007199254740992.0));
        } else {
            throw EUsage("unknown option \"" + opt + "\"");
        }
    }
    if (noReturn) o.Simulator.Device.RebootMs = -1;
    o.LegacyLink.Seed = faults.Seed;
    if (o.SeedMemory >= 0 && !o.MemoryFile.empty())
        throw EUsage("--seed-memory and --memory exclude each other");
    return o;
}

} // namespace pxsim
