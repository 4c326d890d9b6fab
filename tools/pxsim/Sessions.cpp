/*
 * Keeps two bounded tables: the port each sender address wants answers on, and the listener peers.
 * Addresses are 32-bit numbers with the first octet in the high byte.
 */
#include "tools/pxsim/Sessions.h"

#include <algorithm>

namespace pxsim {

std::string ToText(const TPeer& p) {
    const uint32_t a = p.Address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255) + ":" + std::to_string(p.Port);
}

void TSessions::SetAnswerPort(uint32_t address, uint16_t port) {
    // Holds one entry per address: the old entry is removed first, so port 0 just forgets it. When
    // the table is full, the oldest entry goes.
    std::erase_if(FAnswerPorts, [&](const auto& e) { return e.first == address; });
    if (port == 0 || FMaxAnswerPorts == 0) return;
    if (FAnswerPorts.size() >= FMaxAnswerPorts) FAnswerPorts.erase(FAnswerPorts.begin());
    FAnswerPorts.emplace_back(address, port);
}

TPeer TSessions::AnswerTo(const TPeer& source) const {
    for (const auto& [address, port] : FAnswerPorts)
        if (address == source.Address) return {address, port};
    return source;
}

TSessions::TAdd TSessions::AddListener(const TPeer& p) {
    // A duplicate is reported as Known before the size check, so even a full table recognises it.
    if (std::find(FListeners.begin(), FListeners.end(), p) != FListeners.end()) return TAdd::Known;
    if (FListeners.size() >= FMaxListeners) return TAdd::Full;
    FListeners.push_back(p);
    return TAdd::Added;
}

bool TSessions::RemoveListener(const TPeer& p) {
    return std::erase(FListeners, p) != 0;
}

} // namespace pxsim
