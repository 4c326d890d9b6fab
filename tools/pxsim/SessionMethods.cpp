// Sessions: a sender names the port it wants answers on, and registers or withdraws listeners of
// every change. Port 0 stands for the port the datagram came from.
#include "tools/pxsim/Conversations.h"

namespace pxsim {

namespace {

// A missing port argument counts as 0, and 0 is replaced by the sender's own port. A non-numeric
// argument, a fraction, a negative value or a value over 65535 is refused.
bool PortArg(const TArgs& a, const TPeer& source, uint16_t& port) {
    double v = 0;
    if (a.Argc > 0 && !a.Number(0, v)) return false;
    if (!(v >= 0 && v <= 65535) || v != int(v)) return false;
    port = v == 0 ? source.Port : uint16_t(v);
    return true;
}

// Returns true for each of the three paths it owns, even when their arguments are refused, and
// false for any other path. It leaves the replies untouched.
bool Handle(TSimulator& sim, const std::string& path, const TArgs& a, TReplies&) {
    const TPeer source = sim.Endpoint().Source();
    uint16_t port;
    if (path == "/osc/fport") {
        double v;
        // Unlike PortArg, this passes 0 on: SetAnswerPort then drops the sender's entry instead of
        // storing a port.
        if (a.Number(0, v) && v >= 0 && v <= 65535 && v == int(v))
            sim.Sessions().SetAnswerPort(source.Address, uint16_t(v));
        return true;
    }
    if (path == "/osc/add/UDP") {
        // A port of 0 after PortArg means the datagram's own source port was 0.
        if (!PortArg(a, source, port) || port == 0) return true;
        const TPeer listener{source.Address, port};
        // Only a full table is skipped. A listener already known gets the whole state sent again.
        if (sim.Sessions().AddListener(listener) == TSessions::TAdd::Full) return true;
        std::vector<TMsg> state;
        sim.Controller().WholeState(state);
        sim.SendTo(listener, state);
        return true;
    }
    if (path == "/osc/del/UDP") {
        if (PortArg(a, source, port)) sim.Sessions().RemoveListener({source.Address, port});
        return true;
    }
    return false;
}

} // namespace

// Accepts the prefix followed by an optional minus and 1 to 6 digits, which keeps v well within
// int. With prefix "/dmx/ch/", "/dmx/ch/12" gives 12. A lone "-", "1a" or a seventh digit fails.
bool NumberAfter(const std::string& path, const std::string& prefix, int& out) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    size_t k = prefix.size();
    const bool negative = path[k] == '-';
    if (negative) ++k;
    if (k == path.size() || path.size() - k > 6) return false;
    int v = 0;
    for (; k < path.size(); ++k) {
        if (path[k] < '0' || path[k] > '9') return false;
        v = v * 10 + (path[k] - '0');
    }
    out = negative ? -v : v;
    return true;
}

void AddSessionMethods(TSimulator& sim) {
    AddConversation<Handle>(sim);
}

} // namespace pxsim
