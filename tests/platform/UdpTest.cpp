/*
 * Exercises the POSIX UDP sockets on real loopback and namespaced interfaces while the main loop
 * runs on virtual time. Datagrams read off a socket reach OnReceive only on the main thread,
 * carrying the sender's address and port. WaitFor and Pump run that loop, either until a condition
 * holds or for a while, so every delivery checked here comes through them. The tests cover bind
 * failures and the state they leave behind, closing inside a delivery, broadcast permission, a cap
 * on bytes waiting, multicast membership in a private network namespace, and name resolution.
 */
#include "platform/posix/PosixUdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/NetNs.h"
#include "tests/support/WaitFor.h"

using namespace platform;
using platform::testing::TVirtualLoop;
using testsupport::Pump;
using testsupport::WaitFor;

namespace {

class UdpTest : public ::testing::Test {
protected:
    // Installs the POSIX implementation that NewUdpSocket hands out; every test builds its sockets
    // after this has run.
    UdpTest() { posix::InstallPosixUdp(); }
    TVirtualLoop loop;

    // Always sends to the loopback address, so test datagrams stay on this machine; any error from
    // SendTo propagates to the caller.
    static void Send(IUdpSocket& s, uint16_t port, const std::vector<uint8_t>& data) {
        s.SendTo("127.0.0.1", port, data.data(), data.size());
    }
};

} // namespace

TEST_F(UdpTest, DatagramsArriveOnTheMainThreadWithTheirSender) {
    auto a = NewUdpSocket(), b = NewUdpSocket();
    // Port 0 lets the system pick a free port, which LocalPort then reports; b is bound to every
    // address and still hears loopback traffic.
    a->Bind("127.0.0.1", 0);
    b->Bind("0.0.0.0", 0);
    ASSERT_NE(a->LocalPort(), 0);
    ASSERT_NE(b->LocalPort(), 0);
    std::vector<TUdpDatagram> got;
    const auto mainThread = std::this_thread::get_id();
    // Stays true only if every delivery ran on the thread that runs the test.
    bool onMain = true;
    b->OnReceive = [&](const TUdpDatagram& d) {
        onMain = onMain && std::this_thread::get_id() == mainThread;
        got.push_back(d);
    };

    Send(*a, b->LocalPort(), {1, 2, 3});
    Send(*a, b->LocalPort(), {}); // an empty datagram is still a datagram
    // At 9000 bytes this is larger than one Ethernet frame, yet it must still arrive as one
    // datagram equal to what was sent.
    std::vector<uint8_t> big(9000, 0xAB);
    Send(*a, b->LocalPort(), big);
    // The indexes below assume loopback keeps the send order of the three datagrams.
    ASSERT_TRUE(WaitFor([&] { return got.size() == 3; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(got[0].Data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(got[0].FromAddress, "127.0.0.1");
    EXPECT_EQ(got[0].FromPort, a->LocalPort());
    EXPECT_TRUE(got[1].Data.empty());
    EXPECT_EQ(got[2].Data, big);
}

TEST_F(UdpTest, BindingAPortInUseFailsAndLeavesTheSocketClosed) {
    auto a = NewUdpSocket(), b = NewUdpSocket();
    a->Bind("127.0.0.1", 0);
    try {
        // Neither socket allows reuse, so a second bind to a port already in use fails with
        // EADDRINUSE.
        b->Bind("127.0.0.1", a->LocalPort());
        FAIL() << "second bind succeeded";
    } catch (const foundation::EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
    }
    // The failed bind leaves b closed with no port, so a send throws, and a later bind to an
    // address with an octet of 256 also fails without opening it.
    EXPECT_FALSE(b->IsOpen());
    EXPECT_EQ(b->LocalPort(), 0);
    EXPECT_THROW(Send(*b, a->LocalPort(), {1}), foundation::Exception);
    EXPECT_THROW(b->Bind("127.0.0.256", 0), foundation::Exception);
    EXPECT_FALSE(b->IsOpen());
}

TEST_F(UdpTest, NothingIsDeliveredAfterClose) {
    auto a = NewUdpSocket(), b = NewUdpSocket();
    a->Bind("127.0.0.1", 0);
    b->Bind("127.0.0.1", 0);
    std::vector<uint8_t> seen;
    b->OnReceive = [&](const TUdpDatagram& d) {
        // Closing inside the first delivery must also drop the second datagram, whether it is
        // still in the socket or already handed to the main thread; Pump(50) gives it time to show
        // up if it were not dropped.
        seen.push_back(d.Data.at(0));
        b->Close(); // the second datagram may already wait on the main thread
    };
    const uint16_t port = b->LocalPort();
    Send(*a, port, {1});
    Send(*a, port, {2});
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }));
    Pump(50);
    EXPECT_EQ(seen, std::vector<uint8_t>{1});

    // The socket opens again, on the same port, and delivers again.
    b->Bind("127.0.0.1", port);
    // The closed socket accepts Bind again on the port it had before, and the new handler receives
    // from then on.
    b->OnReceive = [&](const TUdpDatagram& d) { seen.push_back(d.Data.at(0)); };
    Send(*a, port, {3});
    ASSERT_TRUE(WaitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), 3);
}

TEST_F(UdpTest, BroadcastNeedsToBeAllowed) {
    // Refused locally: nothing leaves the machine.
    auto a = NewUdpSocket();
    a->Bind("127.0.0.1", 0);
    try {
        // The ordinary send succeeds first, so the EACCES below comes from the broadcast address,
        // which this socket may not send to without permission.
        Send(*a, 9, {1});
        a->SendTo("255.255.255.255", 9, nullptr, 0);
        FAIL() << "broadcast without permission was sent";
    } catch (const foundation::EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
    }
}

TEST_F(UdpTest, LocalAddressesIncludeLoopback) {
    // LocalIPv4Addresses returns dotted strings, and loopback must be among them.
    auto list = LocalIPv4Addresses();
    EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
}

TEST_F(UdpTest, DestroyingAnOpenSocketWithTrafficWaitingIsSafe) {
    auto a = NewUdpSocket();
    a->Bind("127.0.0.1", 0);
    {
        auto b = NewUdpSocket();
        b->Bind("127.0.0.1", 0);
        int n = 0;
        // n lives only in this block, so any delivery run after b is gone would touch a dead
        // variable; the test relies on those deliveries being dropped.
        b->OnReceive = [&](const TUdpDatagram&) { ++n; };
        // Twenty datagrams and a 20 ms sleep leave some already read by the listener and some
        // possibly still in the socket when b goes out of scope.
        for (int i = 0; i < 20; ++i)
            Send(*a, b->LocalPort(), {uint8_t(i)});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pump(20); // deliveries posted for the destroyed socket run and are dropped
}

// A main thread held up while a sender floods: the listener stops handing over at 4 MB waiting
// (not only at a count of datagrams), as a full socket buffer would.
TEST_F(UdpTest, AHeldUpMainThreadCapsTheBytesWaiting) {
    auto a = NewUdpSocket(), b = NewUdpSocket();
    a->Bind("127.0.0.1", 0);
    b->Bind("127.0.0.1", 0);
    size_t got = 0;
    b->OnReceive = [&](const TUdpDatagram&) { ++got; };
    const std::vector<uint8_t> big(60000, 0x5A);
    // 150 datagrams of 60000 bytes (9,000,000 bytes in all) go out while the main loop does not
    // run, so they pile up waiting; a 4 MB cap lets through at most (4 << 20) / 60000 = 4194304 /
    // 60000 = 69 of them.
    for (int i = 0; i < 150; ++i) {
        Send(*a, b->LocalPort(), big);
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the listener reads each one
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pump(20);
    EXPECT_GT(got, 0u);
    EXPECT_LE(got, size_t((4 << 20) / 60000));
}

namespace {

// Multicast on real sockets, in a namespace of the test's own with a veth pair whose far end has no
// members: what leaves is never heard, so only the local loopback copy can come back.
class UdpMulticastTest : public UdpTest {
protected:
    // The process id in the namespace name keeps concurrent runs of this test from sharing one
    // namespace.
    UdpMulticastTest() : Ns("lumacue-udp-" + std::to_string(::getpid())) {}
    void SetUp() override {
        if (!Ns.Ok()) GTEST_SKIP() << "needs root for a network namespace";
        // The route sends all multicast out of v0, so a sender always has an interface for it; v1
        // has no address and no members.
        for (const char* cmd : {"ip link add v0 type veth peer name v1", "ip addr add 10.254.12.1/24 dev v0",
                                "ip link set v0 up", "ip link set v1 up", "ip route add 224.0.0.0/4 dev v0"})
            ASSERT_EQ(testsupport::Run(Ns.Exec(cmd)), 0) << cmd;
    }
    // Only creation and binding happen inside the namespace, and the socket keeps that namespace
    // after the scope ends, since a Linux socket stays in the namespace it was made in. Reuse
    // defaults to true so several sockets can share one port.
    std::unique_ptr<IUdpSocket> Open(const std::string& Address, uint16_t Port, bool Reuse = true) {
        testsupport::TNetNs::TEnter inside(Ns);
        auto s = NewUdpSocket();
        s->SetReuseAddress(Reuse);
        s->Bind(Address, Port);
        return s;
    }
    testsupport::TNetNs Ns;
    static constexpr const char* Group = "239.255.12.1";
    static constexpr const char* Local = "10.254.12.1";
};

} // namespace

TEST_F(UdpMulticastTest, AMemberHearsItsGroupOnlyAndLoopbackIsControlled) {
    auto member = Open("0.0.0.0", 0);
    const uint16_t port = member->LocalPort();
    // Joins on the v0 interface; the literal here is the same address as Local.
    member->JoinGroup(Group, "10.254.12.1");
    auto bystander = Open("0.0.0.0", port); // same port, joined nothing: hears no group traffic
    auto otherGroup = Open("0.0.0.0", port);
    otherGroup->JoinGroup("239.255.12.2", Local);
    // Bound to the unicast address on the group port, so the sender itself does not hear the
    // group.
    auto sender = Open(Local, port);
    sender->SetMulticastInterface(Local);
    // A TTL of 1 keeps the datagrams on the link; with loop on, members on this machine hear them.
    sender->SetMulticastTTL(1);
    sender->SetMulticastLoop(true);

    std::vector<uint8_t> heard, heardByOthers;
    std::string from;
    member->OnReceive = [&](const TUdpDatagram& d) {
        heard.push_back(d.Data.at(0));
        from = d.FromAddress;
    };
    bystander->OnReceive =
        otherGroup->OnReceive = [&](const TUdpDatagram& d) { heardByOthers.push_back(d.Data.at(0)); };

    const auto multicast = [&](uint8_t b) { sender->SendTo(Group, port, &b, 1); };
    multicast(1);
    ASSERT_TRUE(WaitFor([&] { return heard.size() == 1; }));
    // The reported source is the sender's bound address.
    EXPECT_EQ(from, Local);

    // Loopback off: the machine's own members no longer hear the sender.
    sender->SetMulticastLoop(false);
    multicast(2);
    sender->SetMulticastLoop(true);
    // Datagram 2 went out with loop off and is never heard, so only 1 and 3 arrive.
    multicast(3);
    ASSERT_TRUE(WaitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<uint8_t>{1, 3}));

    // Leaving ends it; a socket bound to a unicast address hears no multicast even when joined.
    member->LeaveGroup(Group, Local);
    auto unicastBound = Open(Local, port);
    unicastBound->JoinGroup(Group, Local);
    // Shares the bystander's handler, so anything the unicast-bound socket heard would land in
    // heardByOthers.
    unicastBound->OnReceive = bystander->OnReceive;
    multicast(4);
    // There is nothing to wait for when nothing should arrive, so the loop simply runs for 100 ms
    // and the lists are then checked as unchanged.
    Pump(100);
    EXPECT_EQ(heard, (std::vector<uint8_t>{1, 3}));
    EXPECT_TRUE(heardByOthers.empty());
}

TEST_F(UdpMulticastTest, PortsAreSharedOnlyWithReuseAndBadGroupsRaise) {
    auto first = Open("0.0.0.0", 0);
    const uint16_t port = first->LocalPort();
    // The first socket has reuse on, but a bind without it is still refused; with reuse on both
    // sides the port is shared.
    EXPECT_THROW(Open("127.0.0.1", port, false), foundation::EOSError);
    auto second = Open("127.0.0.1", port);
    EXPECT_TRUE(second->IsOpen());
    // A unicast address parses but the system refuses it as a group, hence EOSError; for an octet
    // of 300 only the general Exception is required.
    EXPECT_THROW(first->JoinGroup("10.1.2.3", Local), foundation::EOSError); // not a group
    EXPECT_THROW(first->JoinGroup("239.255.12.300", Local), foundation::Exception);
    EXPECT_THROW(second->SetMulticastInterface("not an address"), foundation::Exception);
    second->Close();
    // After Close, group calls throw instead of acting on a closed socket.
    EXPECT_THROW(second->JoinGroup(Group, Local), foundation::Exception);
}

TEST_F(UdpTest, NamesResolveToDottedAddresses) {
    EXPECT_EQ(ResolveIPv4("127.0.0.1"), "127.0.0.1");
    // localhost resolves through the system resolver, and a name under .invalid never resolves.
    EXPECT_EQ(ResolveIPv4("localhost"), "127.0.0.1");
    EXPECT_THROW(ResolveIPv4("no-such-host.invalid"), foundation::Exception);
    EXPECT_TRUE(foundation::IsMulticastIPv4("224.0.0.251"));
    EXPECT_TRUE(foundation::IsMulticastIPv4("239.255.255.255"));
    EXPECT_FALSE(foundation::IsMulticastIPv4("240.0.0.1"));
    EXPECT_FALSE(foundation::IsMulticastIPv4("223.255.255.255"));
    EXPECT_FALSE(foundation::IsMulticastIPv4("host"));
}
