// The device framework's interfaces and shared records.
#pragma once

#include <string>
#include <vector>

namespace devices {

// One information string a device publishes (a TXT pair of its announcement, a field of its
// "/osc/info" answer).
struct TStringPair {
    std::string Field;
    std::string Value;
    bool operator==(const TStringPair&) const = default;
};
using TStringsData = std::vector<TStringPair>;

} // namespace devices
