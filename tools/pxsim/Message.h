// The messages pxsim sends, as plain values: the controller's core builds them without knowing the
// wire, and Wire turns them into OSC through liblo.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pxsim {

struct TArg {
    char Type = 'i'; // i, f, b, s, T or F
    int32_t I = 0;
    float F = 0;
    std::vector<uint8_t> B{};
    std::string S{};
};

struct TMsg {
    std::string Path;
    std::vector<TArg> Args{};
};

inline TArg Int(int32_t v) {
    return {'i', v};
}
inline TArg Float(float v) {
    return {'f', 0, v};
}
inline TArg Blob(std::vector<uint8_t> v) {
    return {'b', 0, 0, std::move(v)};
}
inline TArg Str(std::string v) {
    return {'s', 0, 0, {}, std::move(v)};
}
inline TArg Bool(bool v) {
    return {v ? 'T' : 'F'};
}

// Key and value pairs in their order: what a controller announces and tells about itself.
using TTxt = std::vector<std::pair<std::string, std::string>>;

// One line for --verbose and for test failures: the path, then each argument's tag and value
// ("/dmx/ch/1 f 128"; a blob shows its length, "b[512]", a string its text in quotes).
std::string Describe(const TMsg& m);

} // namespace pxsim
