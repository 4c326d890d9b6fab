#include "tools/pxctl/Pxctl.h"

#include <functional>

#include "devices/QV.OSCDevice.h"
#include "foundation/IPv4.h"
#include "foundation/IoC.MsgServer.h"
#include "foundation/Text.h"
#include "platform/ErrorBoundary.h"
#include "platform/Loop.h"
#include "platform/ShowMessage.h"
#include "tools/common/StandInEthernet.h"
#include "uiseams/Dialogs.h"
#include "uiseams/Intf.Progress.h"

namespace pxctl {

const char* const UsageText =
    R"(Usage: pxctl --device ADDR:PORT --local-port P --devtype N --app-current X.Y.Z
             [--firmware DIR] [--strings 'k=v;...;'] [--timeout S] info|connect|restart|update
Talks to one controller (or pxsim) over OSC on UDP as the programs do.

  --device ADDR:PORT   the controller's IPv4 address and port
  --local-port P       the local port pxctl sends from and the controller answers to
  --devtype N          the controller's type code (0 to 255)
  --app-current X.Y.Z  the application firmware version this program would ship for the type
  --firmware DIR       the folder of the update files (default: Firmware/ beside pxctl)
  --strings 'k=v;...;' take these information strings instead of asking "/osc/info" first
  --timeout S          give up after S seconds (default 10) without an answer to "/osc/info",
                       without the device's return from a restart, or without progress of an
                       update
  --help               this text

  info      ask the controller for its information strings
  connect   connect, wait 1 s for its answers, then disconnect
  restart   restart the controller and wait until it is heard again
  update    update its firmware from the update files

Prints each information string as a "k=v" line, then "state: TEXT", "options: N" and
"password flags: N"; each message box as "message: TEXT". Exit code 0 when the controller answered
(--strings stands for its answer), connected, came back or was updated successfully; 1 when it did
not; 2 for a bad command line.
)";

namespace {

using devices::IDevice;
using foundation::IPtr;
using foundation::WholeNumber;

// Converts text to T with WholeNumber and enforces the range, so --devtype 300 throws because it
// lies outside 0 to 255.
template <class T> T Whole(const std::string& AOption, const std::string& AText, T ALo, T AHi) {
    T v{};
    if (!WholeNumber(AText, v) || v < ALo || v > AHi)
        throw EUsage(AOption + " wants a whole number from " + std::to_string(ALo) + " to " +
                     std::to_string(AHi) + ", not \"" + AText + "\"");
    return v;
}

// The version compare raises on a component of the program's version that is not a number.
bool IsVersion(const std::string& AText) {
    // Every dot-separated part must be a whole number, so "1.2.x" is rejected here rather than
    // raising later in the version compare.
    for (const auto& part : foundation::SplitText(AText, '.')) {
        unsigned v = 0;
        if (!WholeNumber(part, v)) return false;
    }
    return true;
}

// The progress window of a tool that has none: tickets kept as the window keeps them (nested, a
// release takes the later ones with it), closed as a user would close the window when none has
// moved for the stall time. The waits of the update have no limit of their own.
class TStallProgress : public foundation::TIaAObject, public virtual ui::IProgressManager {
public:
    // The timer is started at once, so Check runs every 250 ms for the object's whole life.
    TStallProgress(int AStallMs, std::function<void()> AOnStall)
        : FStallMs(AStallMs), FOnStall(std::move(AOnStall)) {
        FWatch.OnTimer = [this] { Check(); };
        FWatch.SetEnabled(true);
    }
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<ui::IProgressManager>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    int32_t getTicket(int32_t ANumSteps, const std::string& ATitle) override {
        // Without an interrupt handler, CanInterrupt is set false, and while this ticket is open
        // Check never gives up.
        return Add(
            ANumSteps, ATitle, [](bool& CanInterrupt) { CanInterrupt = false; }, nullptr);
    }
    int32_t getTicket(int32_t ANumSteps, ui::TInterruptEvent AOnInterrupt,
                      const std::string& ATitle) override {
        // A ticket without an OnCanInterrupt handler leaves can at true, so it never blocks giving
        // up.
        return Add(ANumSteps, ATitle, nullptr, std::move(AOnInterrupt));
    }
    int32_t getTicket(int32_t ANumSteps, ui::TCanInterruptEvent AOnCanInterrupt, const std::string& ATitle,
                      ui::TInterruptEvent AOnInterrupt) override {
        return Add(ANumSteps, ATitle, std::move(AOnCanInterrupt), std::move(AOnInterrupt));
    }
    void incTicket(int32_t ATicket, int32_t ASteps) override {
        // A stale or invalid ticket number is ignored instead of indexing past the list.
        if (!Live(ATicket)) return;
        Moved();
        auto& t = FTickets[size_t(ATicket)];
        t.Position += ASteps;
        // A ticket number is its index, and finishing truncates there: with Steps 10 and Position
        // 9, adding 1 removes this ticket and all later ones.
        if (t.Position >= t.Steps) FTickets.resize(size_t(ATicket));
    }
    void setTicket(int32_t ATicket, int32_t APosition) override {
        if (!Live(ATicket)) return;
        // Only a real change of position counts as progress, so repeating the same position does
        // not reset the stall clock.
        if (FTickets[size_t(ATicket)].Position != APosition) Moved();
        FTickets[size_t(ATicket)].Position = APosition;
    }
    void releaseTicket(int32_t ATicket) override {
        if (!Live(ATicket)) return;
        Moved();
        FTickets.resize(size_t(ATicket));
    }
    void releaseAndIncTicket(int32_t ATicket, int32_t ASteps) override {
        if (!Live(ATicket)) return;
        // Removes the ticket and its later ones, then advances the enclosing ticket, which may
        // finish that one too.
        FTickets.resize(size_t(ATicket));
        if (ATicket > 0) incTicket(ATicket - 1, ASteps);
    }

private:
    struct TTicket {
        int32_t Steps = 0;
        int32_t Position = 0;
        std::string Title;
        ui::TCanInterruptEvent OnCanInterrupt;
        ui::TInterruptEvent OnInterrupt;
    };
    bool Live(int32_t T) const { return T >= 0 && size_t(T) < FTickets.size(); }
    void Moved() { FLastMove = platform::Now(); }
    int32_t Add(int32_t ASteps, const std::string& ATitle, ui::TCanInterruptEvent ACan,
                ui::TInterruptEvent AInterrupt) {
        // A ticket with no steps gets -1, which Live rejects in every later call.
        if (ASteps <= 0) return -1;
        Moved();
        FTickets.push_back({ASteps, 0, ATitle, std::move(ACan), std::move(AInterrupt)});
        return int32_t(FTickets.size() - 1);
    }
    void Check() {
        // Returns while no ticket is open or the last movement is less than FStallMs ago: a move
        // at 0 with a stall time of 10000 is acted on at a check at 10000.
        if (FTickets.empty() || platform::Now() - FLastMove < FStallMs) return;
        // Resets the clock first, so a refusal below waits a whole stall time before the next
        // attempt.
        Moved();
        for (size_t i = FTickets.size(); i-- > 0;) {
            bool can = true;
            if (FTickets[i].OnCanInterrupt) FTickets[i].OnCanInterrupt(can);
            if (!can) return;
        }
        if (FOnStall) FOnStall();
        // The tickets are moved out before the handlers run, newest first, so a handler that
        // releases or takes a ticket sees an empty list instead of the one being walked.
        auto tickets = std::move(FTickets);
        FTickets.clear();
        for (size_t i = tickets.size(); i-- > 0;)
            if (tickets[i].OnInterrupt) tickets[i].OnInterrupt();
    }

    int FStallMs;
    std::function<void()> FOnStall;
    std::vector<TTicket> FTickets;
    int64_t FLastMove = 0;
    platform::TTimer FWatch{250};
};

// Global so the capture-free GetProgressManager hook can return it; Run resets it on exit so its
// timer does not outlive the loop.
IPtr<ui::IProgressManager> gProgress;

void PrintLine(std::FILE* AOut, const std::string& AText) {
    std::fprintf(AOut, "%s\n", AText.c_str());
    std::fflush(AOut);
}

// A message box's text on one line.
std::string OneLine(std::string AText) {
    // "\r\n" is collapsed first so that "a\r\nb" becomes "a b" and not "a  b"; lone CR or LF are
    // replaced afterwards.
    for (size_t at; (at = AText.find("\r\n")) != std::string::npos;)
        AText.replace(at, 2, " ");
    for (char& c : AText)
        if (c == '\n' || c == '\r') c = ' ';
    return AText;
}

void Report(IDevice* ADevice, std::FILE* AOut) {
    for (int32_t i = 0; i < ADevice->GetStringsCount(); ++i) {
        const auto pair = ADevice->getStringsPair(i);
        PrintLine(AOut, pair.Field + "=" + pair.Value);
    }
    PrintLine(AOut, "state: " + devices::DeviceStateText(ADevice));
    PrintLine(AOut, "options: " + std::to_string(ADevice->GetOptions()));
    PrintLine(AOut, "password flags: " + std::to_string(ADevice->GetPasswordFlags()));
}

} // namespace

TOptions ParseOptions(const std::vector<std::string>& AArgs) {
    TOptions o;
    bool haveDevice = false, haveLocalPort = false;
    for (size_t k = 0; k < AArgs.size(); ++k) {
        const std::string& opt = AArgs[k];
        // Moves k past the value so the value is never taken as a command; an option at the end
        // throws.
        auto value = [&]() -> std::string {
            if (k + 1 >= AArgs.size()) throw EUsage(opt + " wants a value");
            return AArgs[++k];
        };
        if (opt == "--help" || opt == "-h") {
            o.Help = true;
        } else if (opt == "--device") {
            const std::string v = value();
            const auto parts = foundation::SplitText(v, ':');
            // Exactly one colon is allowed, with an IPv4 address before it.
            if (parts.size() != 2 || !foundation::ParseIPv4(parts[0]))
                throw EUsage("--device wants ADDR:PORT with an IPv4 address, not \"" + v + "\"");
            o.Address = parts[0];
            o.Port = Whole<uint16_t>("--device's port", parts[1], 1, 65535);
            haveDevice = true;
        } else if (opt == "--local-port") {
            o.LocalPort = Whole<uint16_t>(opt, value(), 1, 65535);
            haveLocalPort = true;
        } else if (opt == "--devtype") {
            o.DevType = Whole<int>(opt, value(), 0, 255);
        } else if (opt == "--app-current") {
            o.AppCurrent = value();
            if (!IsVersion(o.AppCurrent))
                throw EUsage("--app-current wants numbers separated by dots, not \"" + o.AppCurrent + "\"");
        } else if (opt == "--firmware") {
            o.FirmwareDir = value();
            if (o.FirmwareDir.empty()) throw EUsage("--firmware wants a folder");
        } else if (opt == "--strings") {
            o.Strings = value();
            // Checked here so that Run can dereference the parsed strings without testing them
            // again.
            if (!tools::ParseInfoStrings(*o.Strings))
                throw EUsage("--strings wants k=v pairs each ended by \";\", not \"" + *o.Strings + "\"");
        } else if (opt == "--timeout") {
            // Seconds become milliseconds: 10 gives 10000.
            o.TimeoutMs = Whole<int>(opt, value(), 1, 3600) * 1000;
        } else if (!opt.empty() && opt[0] == '-') {
            throw EUsage("unknown option " + opt);
        } else if (o.Command.empty()) {
            if (opt != "info" && opt != "connect" && opt != "restart" && opt != "update")
                throw EUsage("unknown command " + opt);
            o.Command = opt;
        } else {
            // A second bare word is an error, but options may come before or after the command.
            throw EUsage("one command only, not also " + opt);
        }
    }
    if (o.Help) return o;
    if (!haveDevice) throw EUsage("--device is missing");
    if (!haveLocalPort) throw EUsage("--local-port is missing");
    // A negative DevType means --devtype was never given, because Whole admits only 0 to 255.
    if (o.DevType < 0) throw EUsage("--devtype is missing");
    if (o.AppCurrent.empty()) throw EUsage("--app-current is missing");
    if (o.Command.empty()) throw EUsage("a command is missing: info, connect, restart or update");
    return o;
}

int Run(const TOptions& AOptions, std::FILE* AOut, std::FILE* AErr) {
    const std::string where = AOptions.Address + ":" + std::to_string(AOptions.Port);
    // Whole seconds, used only in messages.
    const int seconds = AOptions.TimeoutMs / 1000;
    auto complain = [&](const std::string& AText) { PrintLine(AErr, "pxctl: " + AText); };

    const auto previousMessage = platform::ShowMessage;
    const auto previousAsk = ui::AskYesNo;
    const auto previousProgress = ui::GetProgressManager;
    // Put back however Run ends: the stand-ins point at this call's locals, and the progress
    // manager's timer must not outlive the loop.
    struct TRestore {
        std::function<void()> Fn;
        ~TRestore() { Fn(); }
    } restore{[&] {
        ui::GetProgressManager = previousProgress;
        gProgress.reset();
        ui::AskYesNo = previousAsk;
        platform::ShowMessage = previousMessage;
    }};
    platform::ShowMessage = [&](const std::string& AText) { PrintLine(AOut, "message: " + OneLine(AText)); };
    // Asked only when pxctl itself gives up a stalled update.
    ui::AskYesNo = [](const std::string&) { return true; };
    // The stall callback only complains; the interrupt handlers of the open tickets then end the
    // update.
    gProgress = IPtr<ui::IProgressManager>(foundation::Make<TStallProgress>(AOptions.TimeoutMs, [&] {
        complain("no progress for " + std::to_string(seconds) + " s: giving up");
    }));
    ui::GetProgressManager = [] { return gProgress; };
    if (!AOptions.FirmwareDir.empty()) {
        std::string dir = AOptions.FirmwareDir;
        // Adds a trailing slash: "fw" becomes "fw/".
        if (dir.back() != '/') dir += '/';
        devices::FirmwareFolder = [dir] { return dir; };
    }

    int result = ExitFailed;
    {
        devices::TDevInfo info;
        info.DevType = devices::TQVDeviceType(AOptions.DevType);
        info.Name = "Device type " + std::to_string(AOptions.DevType);
        info.VAppCurrent = AOptions.AppCurrent;
        IPtr<IDevice> dev;
        devices::CreateOSCDevice(
            nullptr, info, foundation::NewMsgServer(), dev, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        tools::TStandInEthernetIntf* intf = nullptr;
        try {
            // The last argument is true only without --strings. A throw here is reported and
            // leaves intf null, so the result stays ExitFailed.
            intf = tools::AttachStandInEthernet(dev.get(), AOptions.Address, AOptions.Port,
                                                AOptions.LocalPort, !AOptions.Strings);
        } catch (const std::exception& e) {
            complain(e.what());
        }
        // The strings were validated in ParseOptions, so the parse cannot come back empty here.
        if (intf && AOptions.Strings) intf->ApplyStrings(*tools::ParseInfoStrings(*AOptions.Strings));
        if (!intf) {
            // nothing to talk through
        } else if (!AOptions.Strings &&
                   !platform::RunLoopUntil([&] { return intf->Answers() > 0; }, AOptions.TimeoutMs)) {
            complain("no answer to /osc/info from " + where + " within " + std::to_string(seconds) + " s");
        } else if (AOptions.Command == "info") {
            Report(dev.get(), AOut);
            result = ExitDone;
        } else if (AOptions.Command == "connect") {
            const bool connected = dev->Connect();
            // Allows one second for the controller's answers to arrive; Report runs even when the
            // connection failed.
            if (connected) platform::RunLoopUntil([] { return false; }, 1000);
            Report(dev.get(), AOut);
            if (connected) {
                dev->Disconnect();
                result = ExitDone;
            } else {
                complain("could not connect to " + where);
            }
        } else if (AOptions.Command == "restart") {
            dev->Restart();
            // Succeeds once the device no longer reports rebooting within the timeout; the report
            // is printed either way.
            if (platform::RunLoopUntil([&] { return !dev->IsRebooting(); }, AOptions.TimeoutMs)) {
                result = ExitDone;
            } else {
                complain("the device did not come back within " + std::to_string(seconds) + " s");
            }
            Report(dev.get(), AOut);
        } else {
            std::string last;
            auto show = platform::ShowMessage;
            // Wraps the message hook for the length of the update to remember the last message
            // while still printing each one; the plain hook is back before Report.
            platform::ShowMessage = [&](const std::string& AText) {
                last = AText;
                show(AText);
            };
            dev->Update();
            platform::ShowMessage = show;
            Report(dev.get(), AOut);
            // Success depends only on whether the last message equals the success text.
            if (last == devices::UpdateSuccessText) result = ExitDone;
        }
        // Releases the device before the guard restores the hooks.
        dev.reset();
    }
    return result;
}

} // namespace pxctl
