/*
 * Parses the command line into TOptions and runs one of four commands against older controllers
 * that the legacy device server finds. Run sends message boxes and questions to standard output,
 * sets the firmware folder, and switches the server on for one discovery pass; a guard switches it
 * off on every return. discover waits the whole time and then prints every device it knows. The
 * other commands poll until the controller with the given physical address appears, and RunOn then
 * updates, renames or readdresses it, with failures reported through Fail as exit codes.
 */
#include "tools/legacyctl/Legacyctl.h"

#include <cmath>

#include "devicelink/QVServer.h"
#include "devices/QV.Device.h"
#include "devices/QV.Server.h"
#include "foundation/IPv4.h"
#include "platform/Loop.h"
#include "platform/ShowMessage.h"
#include "uiseams/Dialogs.h"

namespace legacyctl {

const char* const UsageText =
    R"(Usage: legacyctl discover [--wait S]
       legacyctl rename PHY NAME [--wait S]
       legacyctl set-ip PHY IP MASK [--wait S]
       legacyctl update PHY --firmware-dir DIR [--yes] [--osc-wait S] [--wait S]
Finds the older controllers by broadcast on every local address (port 1000, or a port of the
system's choice when 1000 cannot be had) and works on one of them.

  discover   one discovery pass; then a line per controller of tab-separated key=value fields:
             phy, ip, mask, type, model, name, group, vprot, vboot, vdisp, vhw, meminv, state
  rename     gives the controller PHY (its MAC address as 00-1A-2B-3C-4D-5E) a new name
  set-ip     gives it a new address and mask; sent to the address it has now
  update     sends it the legacy firmware from DIR, which moves it to the OSC firmware

  --wait S       wait S seconds for replies (default 2)
  --yes          answer OK to what the update asks (a Strata's presets are lost)
  --osc-wait S   then wait up to S seconds for the controller to come back with the OSC firmware
                 and continue its update there (default 0: do not wait)
  --help         this text

Exit code 0 when done (update: the whole transfer went out), 1 with the reason on standard error
when not, 2 for a bad command line.
)";

namespace {

using devicelink::TarvexServer;
using devicelink::TQVDevice;
using foundation::IPtr;

// Parses a number of seconds for AOption or throws EUsage; stod throws on empty or non-numeric
// text, and that is caught so every bad value gets the same message.
double Seconds(const std::string& AOption, const std::string& AText) {
    try {
        size_t used = 0;
        const double v = std::stod(AText, &used);
        // used must reach the end, so "2s" fails (used 1 of 2); isfinite drops "inf" and "nan";
        // "1.5" gives 1.5.
        if (used == AText.size() && std::isfinite(v) && v >= 0 && v <= 3600) return v;
    } catch (...) {
    }
    throw EUsage(AOption + " wants seconds from 0 to 3600, not \"" + AText + "\"");
}

std::string StateText(devices::TDeviceState AState) {
    // The order must follow TDeviceStates from 0, because entry i names the state built from i.
    static const char* const names[] = {
        "dsIsNotConnectable",          "dsIsNotResponding", "dsIsNotUpdated", "dsIsSuperUpdated",
        "dsIsRefreshingFromNetwork",   "dsIsUpdating",      "dsIsRebooting",  "dsIsConnected",
        "dsIsDisconnecting",           "dsIsSynchronizing", "dsSyncLocal",    "dsSyncDevice",
        "dsUpdateComesFromOldQVDevice"};
    std::string text;
    for (size_t i = 0; i < std::size(names); ++i)
        if (AState.Has(devices::TDeviceStates(i))) text += (text.empty() ? "" : ",") + std::string(names[i]);
    return text;
}

void PrintDevice(TQVDevice& D, std::FILE* AOut) {
    // A device that is not an Ethernet device prints an empty ip and mask.
    auto* eth = dynamic_cast<devicelink::TQVEthernetDevice*>(&D);
    const auto pair = eth ? eth->GetEthernetAddr() : devices::TIPPair{"", "", "", false};
    std::fprintf(
        AOut,
        "phy=%s\tip=%s\tmask=%s\ttype=%u\tmodel=%s\tname=%s\tgroup=%s\tvprot=%u\tvboot=%u\tvdisp=%u\tvhw=%u\t"
        "meminv=%u\tstate=%s\n",
        D.PhyAddr().c_str(), pair.IP.c_str(), pair.SubnetMask.c_str(), unsigned(D.getTipo()),
        D.getDevName().c_str(), D.GetName().c_str(), D.GetGroup().c_str(), unsigned(D.vProt()),
        unsigned(D.vBoot()), unsigned(D.vDisp()), unsigned(D.vHardware()), unsigned(D.MemoryState()),
        StateText(D.State()).c_str());
}

// The controller PHY once a reply of it was taken, within the wait.
IPtr<TQVDevice> Find(const std::string& APhy, int AWaitMs) {
    IPtr<TQVDevice> found;
    platform::RunLoopUntil(
        [&] {
            // TarvexServer is looked up again on each test, so a server that is still missing just
            // means not found yet; found stays null if the wait runs out.
            if (auto* server = TarvexServer()) found = server->getDeviceByPhyAddr(APhy);
            return bool(found);
        },
        AWaitMs);
    return found;
}

// Connects and runs ASend; whether the controller acknowledged everything it was sent.
bool Acknowledged(TQVDevice& D) {
    // Pumps one message at a time while anything is still queued for the controller and the link
    // holds. An empty queue with the link up counts as acknowledged, and a dropped link counts as
    // failure.
    while (D.TxQueueCount() != 0 && D.Linked())
        platform::HandleMessage();
    return D.Linked();
}

// Always returns ExitFailed, so callers can write return Fail(...).
int Fail(std::FILE* AErr, const std::string& AReason) {
    std::fprintf(AErr, "legacyctl: %s\n", AReason.c_str());
    return ExitFailed;
}

int RunOn(const TOptions& O, TQVDevice& D, std::FILE* AOut, std::FILE* AErr) {
    auto* eth = dynamic_cast<devicelink::TQVEthernetDevice*>(&D);
    // update does not Connect first; the outcome is read from the device afterwards.
    if (O.Command == "update") {
        D.Update();
        if (D.LastTransferCompleted()) return ExitDone;
        // An already updated controller whose MemoryState is not 1 gets the "needs no update"
        // reason; every other incomplete transfer gets the general one.
        if (D.IsUpdated() && D.MemoryState() != 1) return Fail(AErr, "the controller needs no update");
        return Fail(AErr, "the update did not complete");
    }
    // Settings are refused before connecting whenever NotUpdated reports anything.
    if (D.NotUpdated() != 0) return Fail(AErr, "the controller takes no settings until it is updated");
    if (!D.Connect()) return Fail(AErr, "cannot connect to the controller");
    if (O.Command == "rename") {
        D.SetName(O.Name);
        const bool ok = Acknowledged(D);
        // Disconnects only after the acknowledgement wait, whatever its outcome.
        D.Disconnect();
        return ok ? ExitDone : Fail(AErr, "the controller did not acknowledge the new name");
    }
    // set-ip
    if (!eth || !eth->SetEthernetAddr({O.IP, O.Mask, "", true}))
        return Fail(AErr, "the controller did not acknowledge the new address");
    (void)AOut;
    // Only set-ip reaches this point, because discover never calls RunOn and update and rename
    // return earlier; a non-Ethernet device fails the check above.
    return ExitDone;
}

} // namespace

TOptions ParseOptions(const std::vector<std::string>& AArgs) {
    TOptions o;
    std::vector<std::string> words;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        // Takes the next argument as the option's value and moves i past it, so the value is never
        // read as a command word; an option at the end throws.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= AArgs.size()) throw EUsage(a + " wants a value");
            return AArgs[++i];
        };
        if (a == "--help" || a == "-h")
            o.Help = true;
        else if (a == "--wait")
            o.WaitS = Seconds(a, value());
        else if (a == "--osc-wait")
            o.OSCWaitS = Seconds(a, value());
        else if (a == "--firmware-dir")
            o.FirmwareDir = value();
        else if (a == "--yes")
            o.Yes = true;
        else if (a.rfind("--", 0) == 0)
            throw EUsage("unknown option " + a);
        else
            words.push_back(a);
    }
    // Help skips the command checks, so "--help" alone is a valid command line.
    if (o.Help) return o;
    if (words.empty()) throw EUsage("no command");
    o.Command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // Demands an exact count: "rename AA" throws "rename wants 2 arguments".
    auto want = [&](size_t n) {
        if (rest.size() != n)
            throw EUsage(o.Command + " wants " + std::to_string(n) + " argument" + (n == 1 ? "" : "s"));
    };
    if (o.Command == "discover") {
        want(0);
    } else if (o.Command == "rename") {
        want(2);
        o.Phy = rest[0];
        o.Name = rest[1];
    } else if (o.Command == "set-ip") {
        want(3);
        o.Phy = rest[0];
        o.IP = rest[1];
        o.Mask = rest[2];
        // The address and the mask must both parse as IPv4 before anything is sent.
        if (!foundation::ParseIPv4(o.IP) || !foundation::ParseIPv4(o.Mask))
            throw EUsage("set-ip wants an IPv4 address and mask, not \"" + o.IP + "\" \"" + o.Mask + "\"");
    } else if (o.Command == "update") {
        want(1);
        o.Phy = rest[0];
        if (o.FirmwareDir.empty()) throw EUsage("update wants --firmware-dir");
    } else {
        throw EUsage("unknown command " + o.Command);
    }
    // --firmware-dir belongs to update only, while --yes and --osc-wait are accepted with any
    // command.
    if (!o.FirmwareDir.empty() && o.Command != "update") throw EUsage("--firmware-dir is for update");
    return o;
}

int Run(const TOptions& O, std::FILE* AOut, std::FILE* AErr) {
    // These hooks stay replaced after Run returns; the question hook reads O by reference and
    // answers with --yes.
    platform::ShowMessage = [AOut](const std::string& AText) {
        std::fprintf(AOut, "message: %s\n", AText.c_str());
    };
    ui::AskOkCancel = [&O, AOut](const std::string& AText) {
        std::fprintf(AOut, "question: %s\n", AText.c_str());
        return O.Yes;
    };
    if (!O.FirmwareDir.empty()) {
        // Makes sure there is a trailing slash: "fw" becomes "fw/".
        const std::string dir = O.FirmwareDir.back() == '/' ? O.FirmwareDir : O.FirmwareDir + "/";
        devices::FirmwareFolder = [dir] { return dir; };
    }
    // Seconds become milliseconds: 2.5 gives 2500, and 0 leaves the OSC wait off.
    TQVDevice::OSCReturnLimitMs = int(O.OSCWaitS * 1000);
    auto* server = devices::QVServer();
    // The destructor switches the server off on every return from here, including throws and the
    // Fail below.
    struct TOff {
        devices::IQV_Server* Server;
        ~TOff() { Server->SetActive(false); }
    } off{server};
    server->SetActive(true); // the one discovery pass
    if (!TarvexServer()) return Fail(AErr, "legacy discovery is not installed");
    const int waitMs = int(O.WaitS * 1000);
    if (O.Command == "discover") {
        // The predicate is never true, so discover always waits the full time before listing.
        platform::RunLoopUntil([] { return false; }, waitMs);
        // getDevice may return null for an index, and such entries are skipped.
        for (int i = 0; i < TarvexServer()->DevicesCount(); ++i)
            if (auto d = TarvexServer()->getDevice(i)) PrintDevice(*d, AOut);
        return ExitDone;
    }
    // While the update waits for the controller's return, discovery is asked again every second, as
    // the devices window asks every 5 s: the OSC controller is found by its DNS-SD answer. The
    // older controllers' pass pauses for the update.
    platform::TTimer again(1000);
    // The timer lives until Run returns, so rediscovery keeps running through the whole update.
    again.OnTimer = [server] { server->SendDiscover(); };
    again.SetEnabled(O.Command == "update" && O.OSCWaitS > 0);
    // Uses the same --wait limit as discover.
    auto device = Find(O.Phy, waitMs);
    if (!device) return Fail(AErr, "no controller " + O.Phy + " answered");
    return RunOn(O, *device, AOut, AErr);
}

} // namespace legacyctl
