// Art-Net node discovery with 100 nodes on the network, between two test hosts (network namespaces
// this bench makes and removes, joined by a veth pair): we are ".1", and a small responder on the
// peer answers ArtPoll for 100 nodes, one address each (".2" to ".101"). From our ArtPoll (a
// directed broadcast) to the 100th node's output in the registry, against 100 plain UDP
// request/replies to the same responder (the same poll sent to each node's address, its reply
// read back), p50 and p99 of the wall time over the runs, in the same run. Needs root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Percentiles.h"
#include "dmx/DMX.ArtNet.Nodes.h"
#include "dmx/DMX.ArtNet.Poll.h"
#include "dmx/DMXOutput.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/NetNs.h"

using namespace dmx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int NodeCount = 100;
constexpr int Runs = 100;
constexpr int LimitMs = 5000;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The nodes: one socket on the peer's port 6454 hears the broadcast poll and a poll sent to any
// node's address, and answers from each node asked (the reply's source address chosen per packet),
// unicast to the poller, as Art-Net 4 nodes do.
class TResponder {
public:
    TResponder(const testsupport::TNetNs& APeer, const std::string& ANet) {
        for (int k = 0; k < NodeCount; ++k) {
            const std::string address = ANet + std::to_string(2 + k);
            in_addr a{};
            ::inet_pton(AF_INET, address.c_str(), &a);
            TArtPollReply r;
            r.IP = ntohl(a.s_addr);
            r.BindIp = r.IP;
            r.BindIndex = 1;
            r.VersInfo = 0x0102;
            r.SubSwitch = uint8_t(k / 16 % 16);
            r.ShortName = "Node " + std::to_string(k + 1);
            r.LongName = "Bench node " + std::to_string(k + 1) + " of " + std::to_string(NodeCount);
            r.NodeReport = "#0001 [0000] Power On Tests successful";
            r.NumPorts = 1;
            r.PortTypes[0] = 0x80; // puts out DMX512 received from the network
            r.GoodOutput[0] = 0x80;
            r.SwOut[0] = uint8_t(k % 16);
            r.MAC = {0x02, 0x00, 0x00, 0x00, 0x00, uint8_t(k)};
            FNodes.push_back({a, BuildArtPollReply(r)});
        }
        ::inet_pton(AF_INET, (ANet + "255").c_str(), &FBroadcast);
        testsupport::TNetNs::TEnter inside(APeer);
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FFd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        int size = 1 << 20;
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(6454);
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(FFd);
            FFd = -1;
            return;
        }
        FThread = std::thread([this] { Run(); });
    }
    ~TResponder() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FFd >= 0) ::close(FFd);
    }
    bool Ok() const { return FFd >= 0; }
    // Polls are ignored while off.
    std::atomic<bool> Answering{false};

private:
    struct TNode {
        in_addr Address;
        std::vector<uint8_t> Reply;
    };

    void Run() {
        uint8_t buf[1500];
        alignas(cmsghdr) char control[256];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            iovec iov{buf, sizeof buf};
            msghdr m{};
            m.msg_name = &from;
            m.msg_namelen = sizeof from;
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(FFd, &m, 0);
            if (n <= 0 || !Answering || !IsArtPoll(buf, size_t(n))) continue;
            in_addr to{};
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    to = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
            for (const auto& node : FNodes)
                if (to.s_addr == FBroadcast.s_addr || to.s_addr == node.Address.s_addr) Answer(node, from);
        }
    }

    void Answer(const TNode& ANode, sockaddr_in& ATo) {
        iovec iov{const_cast<uint8_t*>(ANode.Reply.data()), ANode.Reply.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &ATo;
        m.msg_namelen = sizeof ATo;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = ANode.Address; // the node's address as the reply's source
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        ::sendmsg(FFd, &m, 0);
    }

    std::vector<TNode> FNodes;
    in_addr FBroadcast{};
    int FFd = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The same poll sent to each node's address from a plain socket, and the 100 replies read back;
// the ms it took, or a negative number when replies were missing.
double PlainRequestReplies(const std::string& ANet) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<sockaddr_in> nodes(NodeCount);
    for (int k = 0; k < NodeCount; ++k) {
        nodes[size_t(k)].sin_family = AF_INET;
        nodes[size_t(k)].sin_port = htons(6454);
        ::inet_pton(AF_INET, (ANet + std::to_string(2 + k)).c_str(), &nodes[size_t(k)].sin_addr);
    }
    const auto poll = BuildArtPoll();
    uint8_t buf[1500];
    const auto t0 = Clock::now();
    for (const auto& to : nodes)
        ::sendto(fd, poll.data(), poll.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int replies = 0;
    while (replies<NodeCount&& ::recv(fd, buf, sizeof buf, 0)> 0)
        ++replies;
    const double ms = MsSince(t0);
    ::close(fd);
    return replies == NodeCount ? ms : -1;
}

// Our discovery from a poll to the 100th node's output in the registry; negative when not all came.
double PollToHundredthListed(platform::testing::TVirtualLoop& ALoop, TResponder& AResponder) {
    int added = 0;
    DMXOutput()->OnInterfaceChange = [&added](TDMXOutput*, IDMXNamedInterface*, TDMXInterfaceEvent e) {
        if (e == deAdded) ++added;
    };
    auto nodes = std::make_unique<TArtNetNodes>();
    // The port opens and a first poll goes out unanswered: what is timed is a poll of an open port.
    nodes->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ALoop.ProcessMessages(); // our own poll, back from the broadcast
    AResponder.Answering = true;
    const auto t0 = Clock::now();
    nodes->Poll();
    double ms = -1;
    while (MsSince(t0) < LimitMs) {
        ALoop.ProcessMessages();
        if (added >= NodeCount) {
            ms = MsSince(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    AResponder.Answering = false;
    if (nodes->Nodes().size() != size_t(NodeCount)) ms = -1;
    nodes.reset(); // the outputs leave the registry
    DMXOutput()->OnInterfaceChange = nullptr;
    if (ms < 0)
        std::printf("artnet_nodes_bench: %d of %d nodes listed in %d ms\n", added, NodeCount, LimitMs);
    return ms;
}

} // namespace

int main() {
    if (::geteuid() != 0) {
        std::printf("artnet_nodes_bench: skipped: making the test hosts (network namespaces) needs root\n");
        return 0;
    }
    const std::string pid = std::to_string(::getpid());
    testsupport::TNetNs us("lumacue-bench-nu-" + pid), peer("lumacue-bench-np-" + pid);
    if (!us.Ok() || !peer.Ok()) {
        std::printf("artnet_nodes_bench: skipped: cannot make network namespaces (ip netns)\n");
        return 0;
    }
    const std::string net = testsupport::TestNet();
    const std::string a = "ip -n " + us.Name() + " ", b = "ip -n " + peer.Name() + " ";
    const std::string batch = "/tmp/lumacue-bench-nodes-" + pid;
    {
        std::ofstream f(batch);
        for (int k = 1; k < NodeCount; ++k)
            f << "addr add " << net << 2 + k << "/24 dev lnB\n";
    }
    const bool joined =
        testsupport::Run(a + "link add lnA type veth peer name lnB netns " + peer.Name()) == 0 &&
        testsupport::Run(a + "addr add " + net + "1/24 brd + dev lnA") == 0 &&
        testsupport::Run(b + "addr add " + net + "2/24 brd + dev lnB") == 0 &&
        testsupport::Run(b + "-batch " + batch) == 0 && testsupport::Run(a + "link set lnA up") == 0 &&
        testsupport::Run(b + "link set lnB up") == 0;
    std::remove(batch.c_str());
    if (!joined) {
        std::printf("artnet_nodes_bench: skipped: cannot join the test hosts\n");
        return 0;
    }

    TResponder responder(peer, net);
    if (!responder.Ok()) {
        std::printf("artnet_nodes_bench: the responder cannot open port 6454 on the peer\n");
        return 1;
    }
    testsupport::TNetNs::TEnter inside(us); // our sockets and adapter list are the first host's
    platform::testing::TVirtualLoop loop;
    platform::posix::InstallPosixUdp();
    platform::posix::InstallPosixAdapters();
    InstallDMXInterfaces();
    InstallDMXOutput();
    InstallDMXArtNet();
    SetArtNetIdentity({"Lumacue512", "Lumacue512 DMX512 console"});

    // The link comes up: the plain exchange works once before anything is timed.
    responder.Answering = true;
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        up = PlainRequestReplies(net) >= 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    responder.Answering = false;
    if (!up) {
        std::printf("artnet_nodes_bench: the responder's nodes do not answer\n");
        FinalizeDMXOutput();
        return 1;
    }

    std::vector<double> plain, discovery;
    for (int i = 0; i < Runs; ++i) {
        responder.Answering = true;
        const double p = PlainRequestReplies(net);
        responder.Answering = false;
        const double d = PollToHundredthListed(loop, responder);
        if (p < 0 || d < 0) {
            std::printf("artnet_nodes_bench: run %d failed\n", i + 1);
            FinalizeDMXOutput();
            return 1;
        }
        plain.push_back(p);
        discovery.push_back(d);
    }
    FinalizeDMXOutput();

    const auto pp = bench::Percentiles(plain), pd = bench::Percentiles(discovery);
    std::printf("%d nodes answering, %d runs each (wall time, ms):\n", NodeCount, Runs);
    std::printf("  %-52s p50 %7.3f  p99 %7.3f\n", "100 plain UDP request/replies:", pp.P50, pp.P99);
    std::printf("  %-52s p50 %7.3f  p99 %7.3f\n", "ArtPoll to the 100th node listed in the registry:", pd.P50,
                pd.P99);
    std::printf("  %-52s %6.2fx the baseline (100 plain request/replies, p50)\n",
                "ArtPoll to the 100th listed:", pp.P50 > 0 ? pd.P50 / pp.P50 : 0.0);
    return 0;
}
