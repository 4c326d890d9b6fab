// The one way an edge thread (a socket listener, a converter's reader, a process watcher) hands
// what it got to the main thread: a capped queue that any thread fills and the main loop drains.
// Nothing the thread hands over touches a model object before it reaches the main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/ErrorBoundary.h"
#include "platform/Loop.h"

namespace platform {

template <class T> class THandOver {
    struct TState;

public:
    // What a thread holds to fill the queue; it may outlive the hand-over, which then refuses.
    class TSender {
    public:
        // Any thread. Queues Item for the main thread; false when it was dropped: Cap items wait
        // already (the main thread is behind), or the hand-over has gone.
        bool Put(T Item) const {
            bool post = false;
            {
                std::lock_guard lock(FState->Lock);
                if (FState->Closed || FState->Items.size() >= FState->Cap) return false;
                FState->Items.push_back(std::move(Item));
                post = !std::exchange(FState->DrainPosted, true);
            }
            // One drain for everything that comes before it runs. A loop that cannot take it (none
            // installed yet, memory short) leaves the items queued for the next Put to try again:
            // nothing escapes the calling thread.
            if (!post) return true;
            try {
                platform::Post([weak = std::weak_ptr<TState>(FState)] {
                    if (auto state = weak.lock()) Drain(*state);
                });
            } catch (...) {
                std::lock_guard lock(FState->Lock);
                FState->DrainPosted = false;
            }
            return true;
        }

    private:
        friend class THandOver;
        explicit TSender(std::shared_ptr<TState> AState) : FState(std::move(AState)) {}
        std::shared_ptr<TState> FState;
    };

    // Main thread. Deliver is called on the main thread with each item, in the order they were
    // put; what it raises goes to the error boundary and the next item follows.
    THandOver(size_t ACap, std::function<void(T&)> ADeliver)
        : FState(std::make_shared<TState>(ACap, std::move(ADeliver))) {}
    // Main thread: items still waiting are dropped, and no Deliver runs after this, not even the
    // rest of a drain that is delivering now.
    ~THandOver() {
        std::lock_guard lock(FState->Lock);
        FState->Closed = true;
        FState->Items.clear();
    }
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;

    TSender Sender() const { return TSender(FState); }
    bool Put(T Item) const { return Sender().Put(std::move(Item)); }
    // Any thread: how many items wait for the main thread.
    size_t Waiting() const {
        std::lock_guard lock(FState->Lock);
        return FState->Items.size();
    }

private:
    struct TState {
        TState(size_t ACap, std::function<void(T&)> ADeliver) : Cap(ACap), Deliver(std::move(ADeliver)) {}
        const size_t Cap;
        const std::function<void(T&)> Deliver; // called on the main thread only
        std::mutex Lock;                       // guards what follows
        std::deque<T> Items;
        bool DrainPosted = false;
        bool Closed = false;
    };

    // Delivers as many items as wait when the drain starts; what arrives meanwhile posts the next
    // drain, so a thread that never stops cannot hold the main loop here. Each item leaves the
    // front of the queue only when its turn comes: a Deliver that runs the loop in place (a wait)
    // lets a nested drain go on in order.
    static void Drain(TState& S) {
        size_t count;
        {
            std::lock_guard lock(S.Lock);
            count = S.Items.size();
            S.DrainPosted = false;
        }
        for (; count > 0; --count) {
            std::optional<T> item;
            {
                std::lock_guard lock(S.Lock);
                if (S.Closed || S.Items.empty()) return;
                item.emplace(std::move(S.Items.front()));
                S.Items.pop_front();
            }
            Guarded([&] { S.Deliver(*item); });
        }
    }

    std::shared_ptr<TState> FState;
};

} // namespace platform
