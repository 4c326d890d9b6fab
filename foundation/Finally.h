// An action that runs when its scope ends, also when the scope ends by an exception: the state
// flags a long operation raises and must lower however it ends.
#pragma once

#include <utility>

namespace foundation {

template <class F> class TFinally {
public:
    explicit TFinally(F Fn) : FFn(std::move(Fn)) {}
    ~TFinally() { FFn(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FFn;
};

} // namespace foundation
