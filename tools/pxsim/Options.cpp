/*
 * Turns pxsim's command-line arguments into one TOptions and throws EUsage with a readable message
 * for anything it cannot use. Numbers go through Number, which checks the whole text, finiteness
 * and a range, and through Whole and Whole64, which also demand an integer. Addresses go through
 * AddressPort and ParseIPv4, and comma-separated values through Keyed. ParseOptions walks the
 * arguments once in order, so a repeated option overwrites its earlier value, except --legacy and
 * --legacy-discover, which each add an entry. Only after the loop does it apply --no-return and
 * copy the shared --legacy-* settings and the seed into every legacy controller, so their position
 * on the command line does not matter.
 */
#include "tools/pxsim/Options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace pxsim {

// Help text for --help. Its option spellings must match the strings ParseOptions compares, since
// nothing ties the two together.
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

Older controllers on their binary link (numbered, acknowledged, repeated every second):
  --legacy ADDR[:PORT][,KEY=VALUE...]
                         play one on this IPv4 address and UDP port (default port 1000); prints
                         "pxsim legacy link on ADDR:PORT" when ready. Once per controller. It
                         answers Discover (sent to it, or broadcast on its interface) in the byte
                         order asked, to the sender's port. KEYs (no "," in a value):
                           mac=00-1A-2B-3C-4D-5E (default 02-00 and the address's four bytes),
                           type=N (18), vprot=N (9), vboot=N (14), vhw=N (0), vdisp=N (4),
                           meminv=N (0), first=0|1 (0: "never named" in its replies), name=TEXT
                           (pxsim), group=TEXT (empty), mask=A.B.C.D (255.255.255.0),
                           numconfig=N (255), from=ADDR: every answer leaves with this source
                           address instead (a local one: a forged source), firmware-out=FILE
                           (as --legacy-firmware-out, for this one)
                         A wildcard socket on each port (0.0.0.0:PORT, beside the controllers' own
                         sockets) takes the broadcasts for controllers not on loopback; prints
                         "pxsim legacy broadcasts on 0.0.0.0:PORT" once bound.
                         Printed, "legacy ADDR " then: "name N", "group G", "set-ip IP MASK",
                         "reset", "firmware complete N", "up on ADDR:PORT", "reboot into the OSC
                         firmware", "osc on ADDR:PORT".
                         Set IP: it binds the new address (trying every 500 ms while no interface
                         has it, silent meanwhile). Reset: silent for --legacy-reboot-ms, then back
                         as it was; after a complete firmware transfer it comes back as the OSC
                         PX-40 instead, on the new address's OSC port (that of --listen),
                         hard_addr the MAC text, name its name, devtype its type, announced by
                         DNS-SD as pxsim-MAC (12 hex digits) unless on loopback or --no-mdns
  --legacy-reboot-ms MS  silence after Reset (default 2000; negative: for good)
  --legacy-discover FROM[:PORT][,to=ADDR[:PORT]][,order=be|le|both]
                         send a Discover from FROM (port 0: the system's choice) to ADDR (default
                         255.255.255.255:1000), big-endian unless asked, "both": big then little;
                         prints "legacy discover sent from FROM:PORT to ADDR:PORT be|le", then
                         each reply as "legacy reply SRC:PORT" and tab-separated order=, ip=,
                         mask=, mac=, type=, vprot=, vboot=, vhw=, vdisp=, meminv=, first=, busy=,
                         numconfig=, flags=, group=, name=, bytes= (hex). Once per Discover.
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

// Parses the whole text as a double with std::from_chars, which skips no leading space and takes
// no plus sign. It then refuses NaN, infinities and values outside lo..hi. The message prints both
// bounds cast to whole numbers.
double Number(const std::string& option, const std::string& text, double lo, double hi) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end must reach the text's end, so "50%" parses as 50 but is refused. An empty text fails
    // with an error code, because from_chars finds no digits.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < lo || v > hi)
        throw EUsage(option + " wants a number from " + std::to_string(int64_t(lo)) + " to " +
                     std::to_string(int64_t(hi)) + ", not \"" + text + "\"");
    return v;
}

// Same checks as Number, and then fractions are refused: "2.5" fails, while "3.0" and "3e2" pass
// as 3 and 300. The widest range used (2^53) still converts to int64_t exactly.
int64_t Whole64(const std::string& option, const std::string& text, double lo, double hi) {
    const double v = Number(option, text, lo, hi);
    if (v != std::floor(v)) throw EUsage(option + " wants a whole number, not \"" + text + "\"");
    return int64_t(v);
}

// Narrows to int. The callers keep hi small, so the cast keeps the value.
int Whole(const std::string& option, const std::string& text, double lo, double hi) {
    return int(Whole64(option, text, lo, hi));
}

// "ADDR" or "ADDR:PORT" of an option's value.
void AddressPort(const std::string& Option, const std::string& Text, std::string& Address, uint16_t& Port) {
    // Without a colon, find returns npos and substr takes the whole text, leaving Port at the
    // caller's default.
    const size_t colon = Text.find(':');
    Address = Text.substr(0, colon);
    uint32_t ignored = 0;
    // The parsed number is discarded: only the text form is kept in Address.
    if (!ParseIPv4(Address, ignored)) throw EUsage(Option + " wants an IPv4 address, not \"" + Text + "\"");
    if (colon != std::string::npos) Port = uint16_t(Whole(Option, Text.substr(colon + 1), 0, 65535));
}

// The value split at ",": the first part, then KEY=VALUE pairs.
std::vector<std::pair<std::string, std::string>> Keyed(const std::string& Option, const std::string& Text,
                                                       std::string& First) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = Text.find(',');
    First = Text.substr(0, at);
    while (at != std::string::npos) {
        // For the last part, next is npos and substr takes the rest of the text. Setting at to
        // npos then ends the loop.
        const size_t next = Text.find(',', at + 1);
        const std::string part =
            Text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const size_t eq = part.find('=');
        if (eq == std::string::npos || eq == 0)
            throw EUsage(Option + " wants KEY=VALUE, not \"" + part + "\"");
        out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        at = next;
    }
    return out;
}

// Builds one legacy controller from "ADDR[:PORT],KEY=VALUE...": the address part first, then each
// key in the order given. Fields not named keep TLegacyOptions's defaults, and the per-link fault
// settings are filled in later by ParseOptions.
TLegacyOptions LegacyController(const std::string& Text) {
    const std::string opt = "--legacy";
    TLegacyOptions l;
    std::string first;
    const auto keys = Keyed(opt, Text, first);
    AddressPort(opt, first, l.Address, l.Port);
    for (const auto& [key, v] : keys) {
        const std::string what = opt + " " + key;
        if (key == "mac") {
            unsigned b[6];
            char end;
            // Two checks work together here: exactly 17 characters and a scan count of 6. If text
            // is left after the sixth pair, %c takes it and the count becomes 7. So
            // "0-1A-2B-3C-4D-5EF" (17 characters, one short first pair) is refused.
            if (v.size() != 17 || std::sscanf(v.c_str(), "%2x-%2x-%2x-%2x-%2x-%2x%c", &b[0], &b[1], &b[2],
                                              &b[3], &b[4], &b[5], &end) != 6)
                throw EUsage(what + " wants six hexadecimal pairs joined by \"-\", not \"" + v + "\"");
            for (size_t i = 0; i < 6; ++i)
                l.Mac[i] = uint8_t(b[i]);
            // Records that Mac was set here; without mac= it stays false.
            l.MacGiven = true;
        } else if (key == "type") {
            l.Type = uint16_t(Whole(what, v, 0, 65535));
        } else if (key == "vprot") {
            l.VProt = uint16_t(Whole(what, v, 0, 65535));
        } else if (key == "vboot") {
            l.VBoot = uint16_t(Whole(what, v, 0, 65535));
        } else if (key == "vhw") {
            l.VHardware = uint8_t(Whole(what, v, 0, 255));
        } else if (key == "vdisp") {
            l.VDisp = uint8_t(Whole(what, v, 0, 255));
        } else if (key == "meminv") {
            l.MemInv = uint8_t(Whole(what, v, 0, 255));
        } else if (key == "numconfig") {
            l.NumConfig = uint8_t(Whole(what, v, 0, 255));
        } else if (key == "first") {
            // Only 0 or 1 pass, and 1 sets First.
            l.First = Whole(what, v, 0, 1) == 1;
        } else if (key == "name" || key == "group") {
            // Limits count bytes of the string: 48 for name and 20 for group. The conditional on
            // the left of the assignment picks which field receives the value.
            if (v.size() > (key == "name" ? 48u : 20u))
                throw EUsage(what + " wants at most " + (key == "name" ? "48" : "20") + " characters");
            (key == "name" ? l.Name : l.Group) = v;
        } else if (key == "mask" || key == "from") {
            // Both keys are checked as IPv4, but mask is stored as the parsed number while from
            // keeps its text.
            uint32_t a = 0;
            if (!ParseIPv4(v, a)) throw EUsage(what + " wants an IPv4 address, not \"" + v + "\"");
            if (key == "mask")
                l.Mask = a;
            else
                l.ForgeFrom = v;
        } else if (key == "firmware-out") {
            // An empty firmware-out leaves FirmwareOut empty, and ParseOptions then fills it from
            // --legacy-firmware-out.
            l.FirmwareOut = v;
        } else {
            // Unknown keys are refused rather than ignored, so a misspelt key is reported.
            throw EUsage("unknown " + what);
        }
    }
    return l;
}

// Parses "FROM[:PORT][,to=ADDR[:PORT]][,order=be|le|both]". To, ToPort and Orders keep
// TProbeOptions's defaults unless given. In Orders, true stands for big-endian, and "both" lists
// big before little.
TProbeOptions Probe(const std::string& Text) {
    const std::string opt = "--legacy-discover";
    TProbeOptions p;
    std::string first;
    const auto keys = Keyed(opt, Text, first);
    AddressPort(opt, first, p.From, p.FromPort);
    for (const auto& [key, v] : keys) {
        if (key == "to") {
            // The label "--legacy-discover to" names the failing part in the error message.
            AddressPort(opt + " to", v, p.To, p.ToPort);
        } else if (key == "order") {
            if (v == "be")
                p.Orders = {true};
            else if (v == "le")
                p.Orders = {false};
            else if (v == "both")
                p.Orders = {true, false};
            else
                throw EUsage(opt + " order wants be, le or both, not \"" + v + "\"");
        } else {
            throw EUsage("unknown " + opt + " " + key);
        }
    }
    return p;
}

} // namespace

// ep and faults alias fields inside o, so the branches below write straight into the result.
TOptions ParseOptions(const std::vector<std::string>& args) {
    TOptions o;
    bool noReturn = false;
    auto& ep = o.Simulator.Endpoint;
    auto& faults = ep.Faults;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& opt = args[k];
        // Advances k past the value, so the loop's ++k lands on the next option. A value is
        // therefore never read as an option: "--name --verbose" takes "--verbose" as the name. A
        // value-taking option at the very end throws.
        auto value = [&]() -> std::string {
            if (k + 1 >= args.size()) throw EUsage(opt + " wants a value");
            return args[++k];
        };
        // Help only sets a flag and parsing goes on, so a bad option after --help still throws.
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
            // mode aliases the controller's field, so each branch assigns it directly.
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
            // Both halves must be whole numbers in 0..255, with LO no greater than HI. "10:200"
            // passes, while "200:10" and "10" are refused.
            if (colon == std::string::npos) throw EUsage("--clamp wants LO:HI, not \"" + v + "\"");
            auto& c = o.Simulator.Controller;
            c.ClampLo = Whole("--clamp", v.substr(0, colon), 0, 255);
            c.ClampHi = Whole("--clamp", v.substr(colon + 1), 0, 255);
            if (c.ClampLo > c.ClampHi) throw EUsage("--clamp wants LO no greater than HI, not \"" + v + "\"");
        } else if (opt == "--seed-memory") {
            // Accepts 0 up to NScenes scenes per show. The default of -1 marks it as not asked
            // for, which the exclusion check after the loop relies on.
            o.SeedMemory = Whole(opt, value(), 0, NScenes);
        } else if (opt == "--memory") {
            o.MemoryFile = value();
        } else if (opt == "--save-memory") {
            o.SaveMemoryFile = value();
        } else if (opt == "--drop") {
            // Percentages go through Number, so fractions such as 2.5 are allowed.
            faults.DropPct = Number(opt, value(), 0, 100);
        } else if (opt == "--duplicate") {
            faults.DuplicatePct = Number(opt, value(), 0, 100);
        } else if (opt == "--delay") {
            const std::string v = value();
            const auto colon = v.find(':');
            // Without a colon only the delay is set and DelayPct keeps its default. "50:25" sets
            // 50 ms for 25 percent of datagrams.
            faults.DelayMs = Number(opt, v.substr(0, colon), 0, 60000);
            if (colon != std::string::npos) faults.DelayPct = Number(opt, v.substr(colon + 1), 0, 100);
        } else if (opt == "--mdns") {
            o.MdnsName = value();
            // Refuses an empty name, one over 50 characters, or one with any dot.
            if (o.MdnsName.empty() || o.MdnsName.size() > 50 || o.MdnsName.find('.') != std::string::npos)
                throw EUsage("--mdns wants a name of 1 to 50 characters without a dot");
        } else if (opt == "--no-mdns") {
            o.NoMdns = true;
        } else if (opt == "--devtype" || opt == "--hard-addr" || opt == "--dev-ver" || opt == "--app-ver" ||
                   opt == "--name" || opt == "--ip0" || opt == "--ip1" || opt == "--update-app-ver") {
            const std::string v = value();
            // Empty text is refused here, and Storable judges the rest. Every option in this group
            // shares the same check and the same message.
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
            // MemState takes 0..255.
            o.Simulator.Device.MemState = Whole(opt, value(), 0, 255);
        } else if (opt == "--options") {
            // Whole64 is needed because the range reaches 2^32 - 1, beyond int.
            o.Simulator.Device.Options = uint32_t(Whole64(opt, value(), 0, 4294967295.0));
        } else if (opt == "--pass-flags") {
            o.Simulator.Device.PassFlags = uint32_t(Whole64(opt, value(), 0, 4294967295.0));
        } else if (opt == "--renegotiate-ignore") {
            // RenegotiateIgnore is capped at 1000000.
            o.Simulator.Device.RenegotiateIgnore = Whole(opt, value(), 0, 1000000);
        } else if (opt == "--mute-after") {
            // MuteAfter goes up to 1e15, which Whole64 converts exactly.
            o.Simulator.Device.MuteAfter = Whole64(opt, value(), 0, 1e15);
        } else if (opt == "--reboot-ms") {
            // Here RebootMs is only 0..3600000, possibly fractional. The negative value comes only
            // from --no-return after the loop.
            o.Simulator.Device.RebootMs = Number(opt, value(), 0, 3600000);
        } else if (opt == "--no-return") {
            // Deferred, so --no-return wins over --reboot-ms in either order.
            noReturn = true;
        } else if (opt == "--firmware-out") {
            o.Simulator.Device.FirmwareOut = value();
            // An empty folder name is refused; whether the folder exists is not checked here.
            if (o.Simulator.Device.FirmwareOut.empty()) throw EUsage("--firmware-out wants a folder");
        } else if (opt == "--count") {
            // 1 to 1000 controllers.
            o.Count = Whole(opt, value(), 1, 1000);
        } else if (opt == "--legacy") {
            // Each --legacy adds one controller, parsed at once, so an error names this value.
            o.Legacy.push_back(LegacyController(value()));
        } else if (opt == "--legacy-reboot-ms") {
            // -1 is the lowest value allowed. The usage text gives a negative value as silent for
            // good.
            o.LegacyLink.RebootMs = Number(opt, value(), -1, 3600000);
        } else if (opt == "--legacy-discover") {
            // Each --legacy-discover adds one Discover to send.
            o.Discover.push_back(Probe(value()));
        } else if (opt == "--legacy-drop") {
            o.LegacyLink.DropInPct = Number(opt, value(), 0, 100);
        } else if (opt == "--legacy-drop-acks") {
            o.LegacyLink.DropAckPct = Number(opt, value(), 0, 100);
        } else if (opt == "--legacy-duplicate") {
            o.LegacyLink.DuplicatePct = Number(opt, value(), 0, 100);
        } else if (opt == "--legacy-silent-after") {
            // 2^53, the bound up to which every whole number is exact in a double.
            o.LegacyLink.SilentAfter = Whole64(opt, value(), 0, 9007199254740992.0);
        } else if (opt == "--legacy-firmware-out") {
            o.LegacyLink.FirmwareOut = value();
        } else if (opt == "--seed") {
            // Uses Number rather than Whole64, so a fractional seed is truncated by the cast:
            // "1.9" gives 1.
            faults.Seed = uint64_t(Number(opt, value(), 0, 9007199254740992.0));
        } else {
            throw EUsage("unknown option \"" + opt + "\"");
        }
    }
    // Applied after the loop, so it overrides any --reboot-ms.
    if (noReturn) o.Simulator.Device.RebootMs = -1;
    // The legacy links share the seed set by --seed, even though it is not a legacy option.
    o.LegacyLink.Seed = faults.Seed;
    // Copies the shared --legacy-* settings into each controller after the loop, so they apply
    // whether given before or after --legacy. Only firmware-out can be set per controller, and a
    // per-controller value wins.
    for (auto& l : o.Legacy) {
        const auto& c = o.LegacyLink;
        l.DropInPct = c.DropInPct;
        l.DropAckPct = c.DropAckPct;
        l.DuplicatePct = c.DuplicatePct;
        l.SilentAfter = c.SilentAfter;
        l.Seed = c.Seed;
        l.RebootMs = c.RebootMs;
        if (l.FirmwareOut.empty()) l.FirmwareOut = c.FirmwareOut;
    }
    // Any SeedMemory other than -1 counts as asked for, so even 0 together with --memory is
    // refused.
    if (o.SeedMemory >= 0 && !o.MemoryFile.empty())
        throw EUsage("--seed-memory and --memory exclude each other");
    return o;
}

} // namespace pxsim
