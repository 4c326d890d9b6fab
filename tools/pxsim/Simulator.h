// One simulated controller: its state, its sessions and its socket, with the conversations
// registered on the socket's dispatcher. Answers are routed here: changes to every listener, answers
// to a question back to whoever asked, on the port that sender chose with "/osc/fport".
#pragma once

#include <functional>
#include <string>

#include "tools/pxsim/Controller.h"
#include "tools/pxsim/Device.h"
#include "tools/pxsim/Endpoint.h"
#include "tools/pxsim/Sessions.h"

namespace pxsim {

struct TSimulatorOptions {
    TControllerOptions Controller{};
    TEndpointOptions Endpoint{};
    TDeviceOptions Device{};
};

double SteadyMs(); // a monotonic clock in milliseconds

class TSimulator {
public:
    explicit TSimulator(const TSimulatorOptions& o, std::function<double()> clock = SteadyMs);

    TController& Controller() { return FController; }
    TDeviceSide& Device() { return FDevice; }
    TSessions& Sessions() { return FSessions; }
    TEndpoint& Endpoint() { return FEndpoint; }
    double Now() const { return FClock(); }

    void Answer(const TReplies& r);
    void SendTo(const TPeer& to, const std::vector<TMsg>& msgs);

    // Playback, held-back answers and the return from a restart: when the next is due, and
    // running what is due now.
    double NextDeadline() const;
    void Tick();

    // "/osc/restart": off the network, back after the reboot time (unless it never returns).
    void Restart();
    bool Rebooting() const { return !FEndpoint.Online(); }
    // Falls silent (nothing read, nothing sent) or resumes.
    void SetSilent(bool v);
    bool Silent() const { return FSilent; }
    // After every datagram: the mute of --mute-after, and OnChanged when the announced values moved.
    void AfterDispatch();

    std::function<void(const std::string&)> Log; // lines of the device side (restarts, images)
    std::function<void()> OnChanged;             // the announced values changed
    std::function<void(bool online)> OnNetwork;  // a restart left the network, or came back

private:
    void Quiet();

    std::function<double()> FClock;
    TController FController;
    TDeviceSide FDevice;
    bool FSilent = false;
    double FReturnAt;
    uint64_t FAnnounced = 0;
    TSessions FSessions;
    TEndpoint FEndpoint;
};

} // namespace pxsim
