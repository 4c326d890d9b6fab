// The device conversation: the acknowledged channel, what the controller says about itself, the
// settings the programs store on it, firmware images and restart. It sees every message first, so
// that the rest of a bundle whose numbered flow says it must not run reaches no other conversation.
#include "tools/pxsim/Conversations.h"

namespace pxsim {

namespace {

int Message(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* user) {
    auto& sim = *static_cast<TSimulator*>(user);
    if (sim.Rebooting()) return 0; // the rest of a datagram that restarted it reaches no one
    try {
        TReplies out;
        const auto result = sim.Device().Handle(path, TArgs{types, argv, argc}, out);
        if (result == TDeviceSide::TResult::Pass) return 1; // for the next conversation
        sim.Answer(out);
        if (result == TDeviceSide::TResult::Restart) sim.Restart();
        // Inside a bundle, once it has run: its acknowledgement still leaves before a mute.
        if (!sim.Device().InBundle()) sim.AfterDispatch();
    } catch (...) {
    }
    return 0;
}

int BundleStart(lo_timetag, void* user) {
    static_cast<TSimulator*>(user)->Device().BundleStart();
    return 0;
}

int BundleEnd(void* user) {
    auto& sim = *static_cast<TSimulator*>(user);
    try {
        TReplies out;
        sim.Device().BundleEnd(out);
        sim.Answer(out);
        sim.AfterDispatch();
    } catch (...) {
    }
    return 0;
}

} // namespace

void AddDeviceMethods(TSimulator& sim) {
    sim.Endpoint().AddMethod(Message, &sim);
    sim.Endpoint().SetBundleHandlers(BundleStart, BundleEnd, &sim);
}

} // namespace pxsim
