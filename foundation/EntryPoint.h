// A module's entry point: a function variable that the module's Install...() sets and that other
// modules call. Calling one that nothing installed raises "NAME is not installed" in the system's
// error type, so a missing install reads as such instead of as a crash or an anonymous
// bad_function_call. Call sites read as with a plain function variable: `X(args)`, `if (X)`,
// `X = &Impl;`, `X = nullptr;`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "foundation/Exceptions.h"

namespace foundation {

[[noreturn]] inline void RaiseNotInstalled(const char* AName) {
    throw Exception(std::string(AName) + " is not installed");
}

// Target is what the entry point holds: a plain function pointer by default (one test and one
// indirect call on hot paths), or std::function where installers bind state (TEntryFunction).
template <class Signature, class Target = Signature*> class TEntryPoint;

template <class R, class... Args, class Target> class TEntryPoint<R(Args...), Target> {
public:
    explicit constexpr TEntryPoint(const char* AName) noexcept : FName(AName), FTarget() {}
    constexpr TEntryPoint(const char* AName, Target ATarget) : FName(AName), FTarget(std::move(ATarget)) {}

    TEntryPoint& operator=(Target ATarget) {
        FTarget = std::move(ATarget);
        return *this;
    }
    TEntryPoint& operator=(std::nullptr_t) noexcept {
        FTarget = nullptr;
        return *this;
    }
    // Saving and restoring an entry point around a test keeps this one's name.
    TEntryPoint(const TEntryPoint&) = default;
    TEntryPoint& operator=(const TEntryPoint& AOther) {
        FTarget = AOther.FTarget;
        return *this;
    }

    explicit operator bool() const noexcept { return static_cast<bool>(FTarget); }
    friend bool operator==(const TEntryPoint& AEntry, std::nullptr_t) noexcept { return !AEntry; }

    R operator()(Args... AArgs) const {
        if (!FTarget) RaiseNotInstalled(FName);
        return FTarget(std::forward<Args>(AArgs)...);
    }

    const char* Name() const noexcept { return FName; }
    const Target& Installed() const noexcept { return FTarget; }

private:
    const char* FName;
    Target FTarget;
};

template <class Signature> using TEntryFunction = TEntryPoint<Signature, std::function<Signature>>;

} // namespace foundation
