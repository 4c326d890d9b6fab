// The older controllers' discovery against pxsim playing 100 of them on the namespace test network
// (root): one pass to the 100th new device, against 100 plain UDP request/replies with the same
// controllers; the threads and descriptors each device costs; the process's CPU while idle with the
// 100 devices known against none. Not a timed test: it prints its figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/QVServer.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/LegacyTestNet.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Extra = 98; // beside the network's PX-40 and Strata MX: 100 known controllers

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// Counts the entries of a directory. Called on /proc/self/task and /proc/self/fd, it gives the
// process's thread count and open descriptor count. directory_iterator throws if the directory
// cannot be opened.
size_t Entries(const char* ADir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ADir))
        ++n;
    return n;
}

// User plus system CPU of the whole process, all threads included. Seconds and microseconds are
// summed separately: 1 s 600000 µs plus 0 s 500000 µs gives 1 + 1.1 = 2.1 s.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The loop as the programs run it, on wall time: posted work, then due timers.
struct TPump {
    // Each Turn runs posted messages, sleeps 1 ms, then advances the virtual loop by the whole
    // milliseconds elapsed. Last moves by that step rather than to now, so fractions carry over.
    // After 1.7 ms the loop advances 1 ms and keeps 0.7 ms for the next turn.
    platform::testing::TVirtualLoop Loop;
    Clock::time_point Last = Clock::now();
    void Turn() {
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = Clock::now();
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - Last);
        Loop.Advance(step.count());
        Last += step;
    }
    // ADone is tested before each turn and once more at the end. A condition that becomes true on
    // the last turn, past the deadline, still returns true.
    template <class F> bool Until(F ADone, int ALimitMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(ALimitMs);
        while (!ADone() && Clock::now() < end)
            Turn();
        return ADone();
    }
    // The pump runs for AMs with nothing to wait for. Process CPU seconds are divided by wall
    // seconds, so 100 means one whole core busy.
    double IdleCpuPct(int AMs) {
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        Until([] { return false; }, AMs);
        return 100.0 * (CpuSeconds() - c0) / (Ms(Clock::now() - t0) / 1000.0);
    }
};

// A Discover to each controller in turn on a socket of its own, each reply awaited.
double PlainRequestReplies(const std::vector<std::string>& AAddresses) {
    // One socket serves every request. Each request waits up to 1000 ms for any datagram. A silent
    // controller adds a second to the total but does not stop the pass, and replies are not
    // matched to their sender.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A 20-byte datagram: the listed bytes come first and aggregate initialisation zeroes the
    // rest.
    const uint8_t discover[20] = {0x45, 0x42, 0x00, 0x09, 0x00, 0x02};
    const auto t0 = Clock::now();
    for (const auto& a : AAddresses) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1000);
        ::inet_pton(AF_INET, a.c_str(), &to.sin_addr);
        ::sendto(fd, discover, sizeof discover, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        uint8_t buf[256];
        if (::poll(&p, 1, 1000) > 0) (void)::recv(fd, buf, sizeof buf, 0);
    }
    const double ms = Ms(Clock::now() - t0);
    ::close(fd);
    return ms;
}

} // namespace

int main() {
    testsupport::TLegacyTestNet net;
    if (!net.Ok()) {
        std::printf("legacy discovery bench: skipped, %s\n", net.Why().c_str());
        return 0;
    }
    std::vector<std::string> extra, known = {"10.31.1.2", "10.31.2.2"};
    for (int i = 0; i < Extra; ++i) {
        const std::string ip = "10.31.1." + std::to_string(10 + i);
        net.AddDeviceAddress(ip + "/24", "dev-a");
        char mac[32];
        std::snprintf(mac, sizeof mac, "00-1A-2B-00-01-%02X", i);
        extra.push_back("--legacy");
        extra.push_back(ip + ",mac=" + mac + ",type=18");
        known.push_back(ip);
    }
    if (!net.StartDevices(PXSIM_PATH, extra)) {
        std::printf("legacy discovery bench: pxsim did not start\n%s", net.DevicesOutput().c_str());
        return 1;
    }
    // The pump's clock starts before the namespace is entered. The transports are installed after
    // entering it, so the stack's sockets belong to the PC side of the test network.
    TPump pump;
    testsupport::TNetNs::TEnter inside(net.Pc());
    platform::posix::InstallPosixUdp();
    platform::posix::InstallPosixAdapters();
    // The stack is kept in an optional so it can be destroyed explicitly at the end, after
    // discovery is switched off.
    std::optional<testsupport::TDeviceStack<testsupport::dsLegacyDiscovery>> stack(std::in_place);

    // The plain baseline, the zero counts and the idle CPU with no devices are all taken before
    // discovery is switched on.
    const double plain = PlainRequestReplies(known);
    const size_t threads0 = Entries("/proc/self/task"), fds0 = Entries("/proc/self/fd");
    const double idleNone = pump.IdleCpuPct(3000);

    const auto t0 = Clock::now();
    devices::QVServer()->SetActive(true); // the first pass
    const bool all =
        pump.Until([&] { return devicelink::TarvexServer()->DevicesCount() >= int(known.size()); }, 20000);
    const double pass = Ms(Clock::now() - t0);
    const int listed = devicelink::TarvexServer()->DevicesCount();
    const size_t threads1 = Entries("/proc/self/task"), fds1 = Entries("/proc/self/fd");
    const double idleKnown = pump.IdleCpuPct(3000);

    std::printf("older controllers' discovery, pxsim playing %zu known controllers and one unknown:\n",
                known.size());
    std::printf("  SendDiscover to the %dth deNewDevice: %8.1f ms%s (target < 6000)\n", listed, pass,
                all ? "" : " (not all listed in 20 s)");
    std::printf("  %zu plain UDP request/replies, one after another: %8.1f ms (ratio %.2f)\n", known.size(),
                plain, plain > 0 ? pass / plain : 0.0);
    // The growth in threads and descriptors between the two snapshots is shared out over the
    // devices actually listed.
    std::printf("  per device: %.2f threads, %.2f descriptors\n", double(threads1 - threads0) / listed,
                double(fds1 - fds0) / listed);
    std::printf(
        "  idle CPU over 3 s: %.2f %% with %d devices known, %.2f %% with none (difference %.2f points)\n",
        idleKnown, listed, idleNone, idleKnown - idleNone);
    devices::QVServer()->SetActive(false);
    stack.reset();
    return 0;
}
