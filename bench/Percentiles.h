// The median and the 99th percentile of a benchmark's samples, in whatever unit they were taken.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

struct TPercentiles {
    double P50, P99;
};

inline TPercentiles Percentiles(std::vector<double> ASamples) {
    std::sort(ASamples.begin(), ASamples.end());
    return {ASamples[ASamples.size() / 2],
            ASamples[std::min(ASamples.size() - 1, ASamples.size() * 99 / 100)]};
}

} // namespace bench
