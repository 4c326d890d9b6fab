// Any datagram reaching pxsim: liblo's decoding, each conversation's handling, and the answers
// encoded back, on a simulator without a socket whose state carries over from input to input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tools/pxsim/Simulator.h"

using namespace pxsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static double clock = 0;
    static TSimulator* sim = [] {
        TSimulatorOptions o;
        o.Controller.Report = TReportMode::Arrays;
        o.Endpoint.Log = std::fopen("/dev/null", "w"); // the log's decoding of what came in, too
        o.Endpoint.Faults.DuplicatePct = 10;
        o.Endpoint.Faults.DelayMs = 5;
        o.Endpoint.Faults.DelayPct = 10;
        o.Device.RebootMs = 50; // a restart among the inputs comes back a few inputs later
        auto* s = new TSimulator(o, [] { return clock; });
        s->Endpoint().OnSend = [](const TPeer&, const uint8_t*, size_t) {};
        s->Controller().Memory().Seed(2);
        return s;
    }();
    // The first byte picks one of a few senders, so that sessions of several peers meet.
    const uint8_t who = Size ? Data[0] : 0;
    const TPeer from{0x7F000001u + (who & 3), uint16_t(40000 + (who >> 2 & 3))};
    if (Size) sim->Endpoint().Dispatch(Data + 1, Size - 1, from);
    clock += 7;
    sim->Tick();
    return 0;
}
