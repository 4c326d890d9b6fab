/*
 * Keeps the started modules in FStarted in install order. Start appends each part once its install
 * succeeds, and FinalizeFrom pops parts from the back, so finalizing runs in reverse and stops at
 * a given count.
 */
#include "apps/common/Modules.h"

#include <exception>
#include <utility>

#include "platform/ErrorBoundary.h"

namespace apps {

namespace {

void FinalizeFrom(TModules& AParts, std::size_t ACount) noexcept {
    while (AParts.size() > ACount) {
        // The part is popped before its Finalize runs, so a finalize that raises still leaves it
        // forgotten, and the loop goes on.
        TModule part = std::move(AParts.back());
        AParts.pop_back();
        if (part.Finalize) platform::Guarded(part.Finalize);
    }
}

} // namespace

TModuleSet::TModuleSet(TModules AParts) {
    Start(std::move(AParts));
}

TModuleSet::~TModuleSet() {
    Finalize();
}

void TModuleSet::Start(TModules AParts) {
    const std::size_t before = FStarted.size();
    for (auto& part : AParts) {
        try {
            if (part.Install) part.Install();
        } catch (...) {
            // before is the size FStarted had when this call began, so only parts this call pushed
            // are undone; the part that raised was never pushed.
            FinalizeFrom(FStarted, before);
            throw;
        }
        FStarted.push_back(std::move(part));
    }
}

void TModuleSet::Finalize() noexcept {
    FinalizeFrom(FStarted, 0);
}

std::vector<std::string> TModuleSet::Names() const {
    std::vector<std::string> names;
    for (const auto& part : FStarted)
        names.push_back(part.Name);
    return names;
}

TModules operator+(TModules A, TModules B) {
    for (auto& part : B)
        A.push_back(std::move(part));
    return A;
}

} // namespace apps
