/*
 * Exercises the fake UDP layer that stands in for kernel sockets in tests. Sockets made by
 * NewUdpSocket while a TFakeUdpNetwork exists are routed by it, by bound address, port, reuse flag
 * and group membership. The network records sends and the options set, and answers name and
 * local-address lookups. DeliverTo hands a datagram to matching sockets at once and returns how
 * many took it, while a looped-back SendTo is delivered only when the TVirtualLoop runs. Sockets
 * that implement only unicast throw logic_error from the multicast options.
 */
#include "platform/testing/FakeUdp.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "platform/testing/VirtualLoop.h"

using namespace platform;
using platform::testing::TFakeUdpNetwork;
using platform::testing::TFakeUdpSocket;
using platform::testing::TVirtualLoop;

namespace {

class FakeUdpTest : public ::testing::Test {
protected:
    TVirtualLoop Loop;
    TFakeUdpNetwork Net;

    // Opens a bound socket with address reuse on unless asked otherwise. When Log is given, each
    // received datagram is logged as Name<sender address, which the cases compare against.
    std::unique_ptr<IUdpSocket> Open(const std::string& Address, uint16_t Port, std::vector<std::string>* Log,
                                     const std::string& Name, bool Reuse = true) {
        auto s = NewUdpSocket();
        s->SetReuseAddress(Reuse);
        s->Bind(Address, Port);
        if (Log)
            s->OnReceive = [Log, Name](const TUdpDatagram& d) { Log->push_back(Name + "<" + d.FromAddress); };
        return s;
    }
};

} // namespace

TEST_F(FakeUdpTest, RoutesAsTheKernelDoes) {
    std::vector<std::string> log;
    auto any = Open("0.0.0.0", 5353, &log, "any");
    any->JoinGroup("224.0.0.251", "10.0.0.1");
    auto group = Open("224.0.0.251", 5353, &log, "group");
    group->JoinGroup("224.0.0.251", "10.0.0.2");
    auto unjoined = Open("0.0.0.0", 5353, &log, "unjoined");
    auto specific = Open("10.0.0.1", 5353, &log, "specific");

    struct {
        std::string To, Via;
        std::vector<std::string> Expected;
    } cases[] = {
        {"224.0.0.251", "", {"any<10.0.0.9", "group<10.0.0.9"}},
        {"224.0.0.251", "10.0.0.2", {"group<10.0.0.9"}},
        {"224.0.0.252", "", {}},
        {"10.0.0.1", "", {"specific<10.0.0.9"}}, // the bound address before the wildcard
        {"10.0.0.3", "", {"any<10.0.0.9", "unjoined<10.0.0.9"}},
    };
    for (const auto& c : cases) {
        log.clear();
        // DeliverTo calls the handlers before it returns, so the log is complete without running
        // the loop.
        EXPECT_EQ(Net.DeliverTo(c.To, 5353, {1}, "10.0.0.9", 5353, c.Via), int(c.Expected.size())) << c.To;
        EXPECT_EQ(log, c.Expected) << c.To << " via " << c.Via;
    }
    any->Close(); // memberships end with the socket
    // Rebinding after Close starts with no groups, which shows that Close dropped them rather than
    // keeping them for the next Bind.
    any->Bind("0.0.0.0", 5353);
    EXPECT_TRUE(static_cast<TFakeUdpSocket*>(any.get())->Groups().empty());
}

TEST_F(FakeUdpTest, RecordsOptionsAndLoopsBackOnlyWhenAsked) {
    std::vector<std::string> log;
    // The member joins on the interface the sender binds, so only the loopback flag decides
    // whether the sender's own group traffic comes back.
    auto member = Open("0.0.0.0", 7000, &log, "member");
    member->JoinGroup("239.255.1.1", "10.0.0.1");
    auto sender = Open("10.0.0.1", 7000, nullptr, "");
    sender->SetMulticastInterface("10.0.0.1");
    sender->SetMulticastTTL(1);
    sender->SetMulticastLoop(false);
    auto* fake = static_cast<TFakeUdpSocket*>(sender.get());
    EXPECT_TRUE(fake->ReuseAddress());
    EXPECT_EQ(fake->MulticastInterface(), "10.0.0.1");
    EXPECT_EQ(fake->MulticastTTL(), 1);

    const uint8_t b = 7;
    sender->SendTo("239.255.1.1", 7000, &b, 1);
    // Even after the loop runs, nothing arrives while loopback is off.
    Loop.ProcessMessages();
    EXPECT_TRUE(log.empty());
    sender->SetMulticastLoop(true);
    sender->SendTo("239.255.1.1", 7000, &b, 1);
    EXPECT_TRUE(log.empty()); // delivered later, on the loop, as a listener thread would
    Loop.ProcessMessages();
    EXPECT_EQ(log, std::vector<std::string>{"member<10.0.0.1"});
    // Both sends are recorded whatever the loopback flag, with the sender's bound address as
    // source.
    ASSERT_EQ(Net.Sent.size(), 2u);
    EXPECT_EQ(Net.Sent[0].FromAddress, "10.0.0.1");
    EXPECT_EQ(Net.Sent[0].ToAddress, "239.255.1.1");
}

TEST_F(FakeUdpTest, SharingAPortNeedsReuseOnBoth) {
    // a binds the wildcard without reuse, so a later reusing bind of a specific address on the
    // same port still fails with EADDRINUSE.
    auto a = Open("0.0.0.0", 8100, nullptr, "", false);
    try {
        Open("10.0.0.1", 8100, nullptr, "");
        FAIL() << "bound a taken port";
    } catch (const foundation::EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
    }
    auto b = Open("10.0.0.1", 8101, nullptr, "", false);
    auto c = Open("10.0.0.2", 8101, nullptr, "", false); // distinct addresses never conflict
    EXPECT_TRUE(c->IsOpen());
    auto d = Open("0.0.0.0", 8102, nullptr, "");
    auto e = Open("0.0.0.0", 8102, nullptr, "");
    EXPECT_TRUE(e->IsOpen());
    // Joining a unicast address as a group is refused with an OS error.
    EXPECT_THROW(e->JoinGroup("10.0.0.1", ""), foundation::EOSError);
    // Names resolve through Net.Hosts, dotted addresses pass through unchanged, and an unknown
    // name throws.
    Net.Hosts["unit7.local"] = "10.0.0.7";
    EXPECT_EQ(ResolveIPv4("unit7.local"), "10.0.0.7");
    EXPECT_EQ(ResolveIPv4("10.0.0.8"), "10.0.0.8");
    EXPECT_THROW(ResolveIPv4("unit8.local"), foundation::Exception);
    // FirstLocalIPv4Address skips loopback and returns an empty string when loopback is all there
    // is.
    Net.Addresses = {"127.0.0.1", "10.0.0.1", "10.0.0.2"};
    EXPECT_EQ(foundation::FirstLocalIPv4Address(), "10.0.0.1");
    Net.Addresses = {"127.0.0.1"};
    EXPECT_EQ(foundation::FirstLocalIPv4Address(), "");
}

TEST_F(FakeUdpTest, ASocketClassMadeForUnicastRefusesMulticastLoudly) {
    // Overrides only the unicast members, so reuse, loopback and group joins fall to the
    // IUdpSocket defaults, which throw logic_error.
    struct TUnicastOnly : IUdpSocket {
        void Bind(const std::string&, uint16_t) override {}
        void Close() override {}
        bool IsOpen() const override { return true; }
        uint16_t LocalPort() const override { return 1; }
        void SetBroadcast(bool) override {}
        void SendTo(const std::string&, uint16_t, const uint8_t*, size_t) override {}
    } s;
    EXPECT_THROW(s.SetReuseAddress(true), std::logic_error);
    EXPECT_THROW(s.SetMulticastLoop(false), std::logic_error);
    EXPECT_THROW(s.JoinGroup("239.255.1.1", "10.0.0.1"), std::logic_error);
}
