// The composition root: a program, tool, test, benchmark or fuzz target names the parts it needs
// and starts them as one set. Parts install in the order named and the set finalizes them in
// exact reverse, so the order a program is built in is the order it is taken down backwards, and
// each constraint of the shut-down is written once, as a position in the list.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace apps {

// One part: what installs it and what takes it down. Either may be empty: a backend that only
// sets entry points has nothing to finalize, and a step of the shut-down that is not the undoing
// of an install (switching discovery off, letting the active output go) is a part with only a
// Finalize, placed where that step must happen.
struct TModule {
    std::string Name;
    std::function<void()> Install;
    std::function<void()> Finalize;
};

using TModules = std::vector<TModule>;

class TModuleSet {
public:
    TModuleSet() = default;
    // Starts AParts (see Start).
    explicit TModuleSet(TModules AParts);
    // Finalizes what was started.
    ~TModuleSet();
    TModuleSet(const TModuleSet&) = delete;
    TModuleSet& operator=(const TModuleSet&) = delete;

    // Installs AParts in order, after the parts already started. When one raises, the parts this
    // call installed are finalized in reverse (the one that raised is not) and the error goes on to
    // the caller; the parts of earlier calls stay.
    void Start(TModules AParts);
    // Finalizes every started part in exact reverse and forgets it. What a part's finalize raises
    // goes to platform::HandleException, and the parts after it still go.
    void Finalize() noexcept;

    // The started parts' names, in the order they were installed.
    std::vector<std::string> Names() const;

private:
    TModules FStarted;
};

// Appends the parts of B to A, for lists built from pieces.
TModules operator+(TModules A, TModules B);

} // namespace apps
