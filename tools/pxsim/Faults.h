// Faults on demand for what pxsim sends: each outgoing datagram may be dropped, duplicated or held
// back, decided by a seeded generator so that a failing run can be repeated with its --seed.
#pragma once

#include <cstdint>
#include <random>

namespace pxsim {

struct TFaultOptions {
    double DropPct = 0;
    double DuplicatePct = 0;
    double DelayMs = 0;
    double DelayPct = 100; // of the datagrams, when DelayMs is set
    uint64_t Seed = 1;
};

class TFaults {
public:
    explicit TFaults(const TFaultOptions& o) : FOptions(o), FRandom(o.Seed) {}

    struct TPlan {
        int Copies = 1; // 0: dropped
        double DelayMs = 0;
    };
    TPlan Decide();
    bool Active() const { return FOptions.DropPct > 0 || FOptions.DuplicatePct > 0 || FOptions.DelayMs > 0; }

private:
    bool Chance(double pct);

    TFaultOptions FOptions;
    std::mt19937_64 FRandom;
};

} // namespace pxsim
