// One simulated controller: its state, its sessions and its socket, with the conversations
// registered on the socket's dispatcher. Answers are routed here: changes to every listener, answers
// to a question back to whoever asked, on the port that sender chose with "/osc/fport".
#pragma once

#include <functional>

#include "tools/pxsim/Controller.h"
#include "tools/pxsim/Endpoint.h"
#include "tools/pxsim/Sessions.h"

namespace pxsim {

struct TSimulatorOptions {
    TControllerOptions Controller{};
    TEndpointOptions Endpoint{};
};

double SteadyMs(); // a monotonic clock in milliseconds

class TSimulator {
public:
    explicit TSimulator(const TSimulatorOptions& o, std::function<double()> clock = SteadyMs);

    TController& Controller() { return FController; }
    TSessions& Sessions() { return FSessions; }
    TEndpoint& Endpoint() { return FEndpoint; }
    double Now() const { return FClock(); }

    void Answer(const TReplies& r);
    void SendTo(const TPeer& to, const std::vector<TMsg>& msgs);

    // Playback and held-back answers: when the next is due, and running what is due now.
    double NextDeadline() const;
    void Tick();

private:
    std::function<double()> FClock;
    TController FController;
    TSessions FSessions;
    TEndpoint FEndpoint;
};

} // namespace pxsim
