#pragma once

// The benchmarks' console report, keeping each benchmark's time by name, so that a benchmark can
// print ratios measured in the same run once its benchmarks have run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class TTimesReporter : public benchmark::ConsoleReporter {
public:
    // CPU time where the wall clock would also count other processes' turns on a shared machine.
    enum class TClock { Real, CPU };

    explicit TTimesReporter(TClock AClock = TClock::Real) : FClock(AClock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred)
                Ns[r.benchmark_name()] =
                    FClock == TClock::CPU ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    }

    // One line "What  N.NNx the baseline (Base)", when both ran.
    void Ratio(const char* What, const std::string& A, const std::string& Base, int Width = 48) {
        if (Ns.count(A) && Ns.count(Base) && Ns[Base] > 0)
            std::printf("%-*s %6.2fx the baseline (%s)\n", Width, What, Ns[A] / Ns[Base], Base.c_str());
    }

    std::map<std::string, double> Ns; // time per iteration in its benchmark's unit, by name

private:
    TClock FClock;
};

} // namespace bench
