// Discovery on real sockets, on Qt's loop. It queries on every local address, so it runs only
// inside the test hosts that bench/dnssd-net makes (never in the machine's own network namespace).
//
//   dnssd_net_bench handover PEER_NETNS PEER_ADDRESS [N]
//       N answers sent from the peer's namespace, one at a time: socket to listener call, p50/p99,
//       against the UDP seam's own hand-over of the same datagram to the main thread.
//   dnssd_net_bench discover COUNT [CYCLES]
//       with COUNT controllers announcing on the link: the first query to the last saAdded, then
//       the main thread's CPU per 3 s cycle over CYCLES cycles.
// Timing is reported, never judged.
#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/DNSSD.Services.h"
#include "platform/ErrorBoundary.h"
#include "platform/Udp.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/devices/DNSWire.h"

using namespace devices;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* MDNSGroup = "224.0.0.251";
constexpr uint16_t MDNSPort = 5353;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void Percentiles(std::vector<double> v, double& p50, double& p99) {
    p50 = p99 = 0;
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    p50 = v[v.size() / 2];
    p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

double ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs the loop until Done holds or LimitMs of real time passed; true when Done held.
template <class F> bool RunUntil(F Done, int LimitMs) {
    bool late = false;
    platform::TTimer limit(LimitMs);
    limit.OnTimer = [&] { late = true; };
    limit.SetEnabled(true);
    while (!Done() && !late)
        platform::HandleMessage();
    return Done();
}

// The peer's socket, opened inside its namespace: port 5353, sending to the group from its address.
int PeerSocket(const std::string& Netns, const std::string& Address) {
    const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int peer = ::open(("/run/netns/" + Netns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (self >= 0 && peer >= 0 && ::setns(peer, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(MDNSPort);
        in_addr ifaddr{};
        ::inet_pton(AF_INET, Address.c_str(), &ifaddr);
        sa.sin_addr = ifaddr;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (::setns(self, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "cannot return to the bench's network namespace\n");
            std::exit(1);
        }
    }
    if (self >= 0) ::close(self);
    if (peer >= 0) ::close(peer);
    return fd;
}

int Handover(const std::string& Netns, const std::string& PeerAddress, int N) {
    const int peer = PeerSocket(Netns, PeerAddress);
    if (peer < 0) {
        std::fprintf(stderr, "cannot open the peer's socket in %s\n", Netns.c_str());
        return 1;
    }
    const auto answer = testsupport::ServiceResponse("bench", PeerAddress, 9000,
                                                     {"hard_addr=0AFE4D02", "devtype=18", "name=bench"});
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(MDNSPort);
    ::inet_pton(AF_INET, MDNSGroup, &group.sin_addr);

    Clock::time_point sent, seam, heard;
    bool seamIn = false, heardIn = false;
    // The reference: a socket of the seam in the querier's place, handing the same datagram over.
    auto plain = platform::NewUdpSocket();
    plain->SetReuseAddress(true);
    plain->Bind(MDNSGroup, MDNSPort);
    plain->OnReceive = [&](const platform::TUdpDatagram& d) {
        if (d.FromAddress != PeerAddress) return;
        seam = Clock::now();
        seamIn = true;
    };
    bool joined = false;
    for (const auto& a : platform::LocalIPv4Addresses())
        if (a.rfind("127.", 0) != 0) {
            plain->JoinGroup(MDNSGroup, a);
            joined = true;
        }
    if (!joined) {
        std::fprintf(stderr, "no address to join the group on: run it through bench/dnssd-net\n");
        return 1;
    }

    TDNSServices::CreateClass(2);
    int owner = 0;
    TDNSServices::AddNotifyServiceChange(&owner, [&](TServiceAction a, TDNSService& s) {
        if (a == saRemoved || s.Instance() != "bench") return;
        heard = Clock::now();
        heardIn = true;
    });
    TDNSServices::FindService("_osc._udp", "local");

    std::vector<double> seamMs, listenerMs;
    int lost = 0;
    for (int i = 0; i < N; ++i) {
        seamIn = heardIn = false;
        sent = Clock::now();
        ::sendto(peer, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        if (!RunUntil([&] { return seamIn && heardIn; }, 2000)) {
            ++lost;
            continue;
        }
        seamMs.push_back(Ms(sent, seam));
        listenerMs.push_back(Ms(sent, heard));
    }
    TDNSServices::DestroyClass();
    plain->Close();
    ::close(peer);

    double s50, s99, l50, l99;
    Percentiles(seamMs, s50, s99);
    Percentiles(listenerMs, l50, l99);
    std::printf("one answer, socket to main thread (%zu answers, %d lost):\n", listenerMs.size(), lost);
    std::printf("  the seam's hand-over        p50 %8.3f ms  p99 %8.3f ms\n", s50, s99);
    std::printf("  discovery's listener call   p50 %8.3f ms  p99 %8.3f ms  (+%.1f ms at p50; expected about "
                "+100 ms)\n",
                l50, l99, l50 - s50);
    return lost == N ? 1 : 0;
}

int Discover(int Count, int Cycles) {
    TDNSServices::CreateClass(2);
    int owner = 0, added = 0, removed = 0;
    Clock::time_point lastAdded;
    TDNSServices::AddNotifyServiceChange(&owner, [&](TServiceAction a, TDNSService&) {
        if (a == saAdded) {
            ++added;
            lastAdded = Clock::now();
        } else if (a == saRemoved) {
            ++removed;
        }
    });
    const auto first = Clock::now();
    TDNSServices::FindService("_osc._udp", "local"); // sends the first query
    const bool all = RunUntil([&] { return added >= Count; }, 60000);
    std::printf("%d controllers: %d added, first query to last saAdded %.1f ms%s\n", Count, added,
                added ? Ms(first, lastAdded) : 0.0, all ? "" : " (NOT all found within 60 s)");

    // Steady state: every controller answers each re-query.
    RunUntil([] { return false; }, 500);
    const double cpu0 = ThreadCpuMs();
    const auto wall0 = Clock::now();
    RunUntil([] { return false; }, Cycles * 3000);
    const double cpu = ThreadCpuMs() - cpu0, wall = Ms(wall0, Clock::now());
    std::printf("%d controllers: main thread %.3f ms per 3 s cycle over %d cycles (%.3f %% of a core); "
                "%d known, %d removed\n",
                Count, cpu * 3000 / wall, Cycles, 100 * cpu / wall, TDNSServices::getServicesCount(""),
                removed);
    TDNSServices::DestroyClass();
    return all ? 0 : 1;
}

int Usage(FILE* To = stderr) {
    std::fprintf(To, "usage: dnssd_net_bench handover PEER_NETNS PEER_ADDRESS [N]\n"
                     "       dnssd_net_bench discover COUNT [CYCLES]\n"
                     "Run it through bench/dnssd-net, which makes the network namespaces.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    if (mode == "--help") {
        Usage(stdout);
        return 0;
    }
    if (!((mode == "handover" && (argc == 4 || argc == 5)) ||
          (mode == "discover" && (argc == 3 || argc == 4))))
        return Usage();
    QCoreApplication app(argc, argv);
    platform::qt::TQtLoop loop;
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "dnssd_net_bench: %s\n", platform::ExceptionText(e).c_str());
    });
    platform::posix::InstallPosixUdp();
    try {
        if (mode == "handover") return Handover(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 100);
        return Discover(std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dnssd_net_bench: %s\n", e.what());
        return 1;
    }
}
