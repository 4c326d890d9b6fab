#include "tools/pxsim/Simulator.h"

#include <algorithm>
#include <chrono>

#include "tools/pxsim/Conversations.h"

namespace pxsim {

double SteadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

TSimulator::TSimulator(const TSimulatorOptions& o, std::function<double()> clock)
    : FClock(std::move(clock)), FController(o.Controller), FEndpoint(o.Endpoint) {
    AddSessionMethods(*this);
    AddDmxMethods(*this);
    AddShowMethods(*this);
    AddMemoryMethods(*this);
}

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
    return std::min(FController.NextDeadline(), FEndpoint.NextDeadline());
}

void TSimulator::Tick() {
    const double now = Now();
    TReplies r;
    FController.Tick(now, r);
    Answer(r);
    FEndpoint.SendDue(now);
}

} // namespace pxsim
