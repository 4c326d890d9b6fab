// The conversations pxsim holds, one unit each; every one registers its handlers with the
// simulator's dispatcher. A handler answers only what it recognises and lets the rest pass.
#pragma once

#include <lo/lo.h>

#include <string>

#include "tools/pxsim/Simulator.h"
#include "tools/pxsim/Wire.h"

namespace pxsim {

void AddDeviceMethods(TSimulator& sim);  // the acknowledged channel, identity, settings, firmware, restart
void AddSessionMethods(TSimulator& sim); // "/osc/fport", "/osc/add/UDP", "/osc/del/UDP"
void AddDmxMethods(TSimulator& sim);     // channels, master, black-out, all full and all zero
void AddShowMethods(TSimulator& sim);    // playing and editing shows and scenes
void AddMemoryMethods(TSimulator& sim);  // the shows table and scene transfer of backup and restore

// A conversation's handler: whether it recognised the message; what it answers goes into out,
// which the simulator then routes.
using THandler = bool (*)(TSimulator& sim, const std::string& path, const TArgs& args, TReplies& out);

// What every handler is wrapped in: liblo is C, so nothing may be thrown across it. An error in a
// handler drops that one message; the controller carries on.
template <THandler Handle>
int LibloMethod(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* user) {
    auto& sim = *static_cast<TSimulator*>(user);
    try {
        TReplies out;
        if (!Handle(sim, path, TArgs{types, argv, argc}, out)) return 1; // for the next conversation
        sim.Answer(out);
    } catch (...) {
    }
    return 0;
}

template <THandler Handle> void AddConversation(TSimulator& sim) {
    sim.Endpoint().AddMethod(LibloMethod<Handle>, &sim);
}

// A whole decimal number after prefix in path ("/dmx/ch/12" after "/dmx/ch/"), with a sign allowed;
// false when path does not start with prefix or anything else follows.
bool NumberAfter(const std::string& path, const std::string& prefix, int& out);

} // namespace pxsim
