#include "tools/pxsim/Faults.h"

namespace pxsim {

bool TFaults::Chance(double pct) {
    if (pct <= 0) return false;
    if (pct >= 100) return true;
    return std::uniform_real_distribution<double>(0, 100)(FRandom) < pct;
}

TFaults::TPlan TFaults::Decide() {
    TPlan p;
    if (!Active()) return p;
    if (Chance(FOptions.DropPct)) return {0, 0};
    if (Chance(FOptions.DuplicatePct)) p.Copies = 2;
    if (FOptions.DelayMs > 0 && Chance(FOptions.DelayPct)) p.DelayMs = FOptions.DelayMs;
    return p;
}

} // namespace pxsim
