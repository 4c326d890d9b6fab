/*
 * Runs a single-threaded wait loop. Each turn finds the earliest deadline among the timers and
 * waits in ppoll on every watched descriptor for at most that long, capped at one second. It then
 * calls the callbacks of readable descriptors and, after that, the timers whose time has come. A
 * plain descriptor is wrapped in a function, so both kinds of Watch are asked for their descriptor
 * afresh every turn. Stop takes effect between callbacks.
 */
#include "tools/pxsim/Loop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <stdexcept>
#include <string.h>

namespace pxsim {

void TLoop::Watch(int fd, std::function<void()> onReadable) {
    Watch([fd] { return fd; }, std::move(onReadable));
}

void TLoop::Watch(std::function<int()> fd, std::function<void()> onReadable) {
    FWatches.push_back({std::move(fd), std::move(onReadable)});
}

void TLoop::Timer(std::function<double()> nextDue, std::function<void()> onDue) {
    FTimers.push_back({std::move(nextDue), std::move(onDue)});
}

void TLoop::Run() {
    std::vector<pollfd> fds;
    while (!FStopped) {
        double due = INFINITY;
        for (const auto& t : FTimers)
            due = std::min(due, t.NextDue());
        // Without a deadline the loop still wakes now and then; nothing depends on it.
        const double waitMs = std::clamp(due - FClock(), 0.0, 1000.0);
        // waitMs is at most 1000 here, so 250.5 splits into 0 s and 250 500 000 ns, and 1000 into
        // 1 s and 0 ns.
        timespec ts{time_t(waitMs / 1000), long(std::fmod(waitMs, 1000.0) * 1e6)};
        fds.clear();
        for (const auto& w : FWatches)
            fds.push_back({w.Fd(), POLLIN, 0}); // poll passes over a negative one
        const int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + strerror(errno));
        // Each descriptor is asked for again, so a watch whose socket a callback closed or
        // replaced during this turn does not get readiness meant for the old descriptor.
        for (size_t k = 0; n > 0 && k < fds.size() && !FStopped; ++k)
            if (fds[k].fd >= 0 && fds[k].fd == FWatches[k].Fd() &&
                (fds[k].revents & (POLLIN | POLLERR | POLLHUP)))
                FWatches[k].OnReadable();
        const double now = FClock();
        for (auto& t : FTimers)
            if (!FStopped && t.NextDue() <= now) t.OnDue();
    }
}

} // namespace pxsim
