/*
 * Ties the controller state, the device side, the sessions and the UDP endpoint into one simulated
 * unit. The constructor hooks the device's log and datagram notices, then registers the
 * conversations with the device methods first. Answer routes a TReplies: listener messages to
 * every listener, requester messages to the answer port of the current datagram's source. Restart
 * takes the endpoint offline and sets FReturnAt; Tick brings it back when that time passes, then
 * runs playback and flushes held-back sends. Quiet derives the endpoint's quiet and deaf flags
 * from FSilent and the device's mute.
 */
#include "tools/pxsim/Simulator.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "tools/pxsim/Conversations.h"

namespace pxsim {

double SteadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// The result of ParseIPv4 is ignored: the address is whatever it leaves in a, which starts at 0.
uint32_t AddressOf(const std::string& text) {
    uint32_t a = 0;
    ParseIPv4(text, a);
    return a;
}

} // namespace

TSimulator::TSimulator(const TSimulatorOptions& o, std::function<double()> clock)
    : FClock(std::move(clock)), FController(o.Controller), FDevice(o.Device, AddressOf(o.Endpoint.Address)),
      FReturnAt(std::numeric_limits<double>::infinity()), FEndpoint(o.Endpoint) {
    FDevice.Log = [this](const std::string& line) {
        if (Log) Log(line);
    };
    // Taking the generation now means AfterDispatch reports only changes made after construction.
    FAnnounced = FDevice.Generation();
    FEndpoint.OnDatagram = [this] { FDevice.NewDatagram(); };
    AddDeviceMethods(*this); // first: it holds back the rest of a bundle that must not run
    AddSessionMethods(*this);
    AddDmxMethods(*this);
    AddShowMethods(*this);
    AddMemoryMethods(*this);
    // Applies the mute state from the start, so a device already muted sends nothing before its
    // first datagram.
    Quiet(); // --mute-after 0
}

// Every listener gets its own send of the same messages; the requester's answer goes to the source
// of the datagram being handled, redirected by its answer port.
void TSimulator::Answer(const TReplies& r) {
    if (!r.Listeners.empty())
        for (const auto& l : FSessions.Listeners())
            SendTo(l, r.Listeners);
    if (!r.Requester.empty()) SendTo(FSessions.AnswerTo(FEndpoint.Source()), r.Requester);
}

void TSimulator::SendTo(const TPeer& to, const std::vector<TMsg>& msgs) {
    FEndpoint.Send(to, msgs, Now());
}

double TSimulator::NextDeadline() const {
    // With no restart pending FReturnAt is infinity and drops out of the minimum.
    return std::min({FController.NextDeadline(), FEndpoint.NextDeadline(), FReturnAt});
}

void TSimulator::Restart() {
    // A second restart while offline is ignored, so the return time is not pushed back.
    if (Rebooting()) return;
    if (Log) Log("reboot");
    FEndpoint.GoOffline();
    FDevice.Reboot();
    // Only answer ports are forgotten; listeners survive the reboot.
    FSessions.ForgetAnswerPorts();
    const double ms = FDevice.RebootMs();
    // A negative reboot time means the unit never returns (-1 gives infinity); 3000 at now 1000
    // gives a return at 4000.
    FReturnAt = ms < 0 ? std::numeric_limits<double>::infinity() : Now() + ms;
    if (OnNetwork) OnNetwork(false);
}

void TSimulator::SetSilent(bool v) {
    FSilent = v;
    Quiet();
}

void TSimulator::Quiet() {
    FEndpoint.SetQuiet(FSilent || FDevice.Muted());
    FEndpoint.SetDeaf(FSilent);
}

void TSimulator::AfterDispatch() {
    if (FDevice.Muted()) Quiet();
    if (FDevice.Generation() != FAnnounced) {
        FAnnounced = FDevice.Generation();
        if (OnChanged) OnChanged();
    }
}

void TSimulator::Tick() {
    const double now = Now();
    if (now >= FReturnAt) {
        try {
            FEndpoint.GoOnline();
            FReturnAt = std::numeric_limits<double>::infinity();
            FDevice.Return();
            FAnnounced = FDevice.Generation();
            if (Log) Log("up " + FDevice.InfoString());
            if (OnNetwork) OnNetwork(true);
        } catch (const std::exception& e) {
            if (Log) Log(std::string("not up yet: ") + e.what());
            // FReturnAt stays finite, so NextDeadline wakes the loop again 500 ms later to retry.
            FReturnAt = now + 500;
        }
    }
    // The controller ticks even on the tick that brought the unit back; its replies are routed
    // before the due sends are flushed.
    TReplies r;
    FController.Tick(now, r);
    Answer(r);
    FEndpoint.SendDue(now);
}

} // namespace pxsim
