// A fixed adapter list for tests: installs itself as NetworkAdapters while it lives.
#pragma once

#include <cerrno>

#include "foundation/Exceptions.h"
#include "platform/Adapters.h"

namespace platform::testing {

class TFakeAdapters {
public:
    explicit TFakeAdapters(std::vector<TNetworkAdapter> List = {}) : Adapters(std::move(List)) {
        Current() = this;
        NetworkAdapters = [] {
            if (Current()->Refuse) throw foundation::EOSError("getifaddrs", ENOMEM);
            return Current()->Adapters;
        };
    }
    ~TFakeAdapters() {
        Current() = nullptr;
        NetworkAdapters = nullptr;
    }
    TFakeAdapters(const TFakeAdapters&) = delete;
    TFakeAdapters& operator=(const TFakeAdapters&) = delete;

    std::vector<TNetworkAdapter> Adapters;
    bool Refuse = false; // the list call fails as the system would

private:
    static TFakeAdapters*& Current() {
        static TFakeAdapters* current = nullptr;
        return current;
    }
};

} // namespace platform::testing
