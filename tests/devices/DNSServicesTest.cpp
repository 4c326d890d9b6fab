// Discovery on the in-memory network in virtual time: what the querier sends, what it makes of
// answers, and what the registry reports to its listeners.
#include "devices/DNSSD.Services.h"

#include <gtest/gtest.h>

#include "devices/DNSSD.Multicast.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/devices/DNSWire.h"

using namespace devices;
using platform::testing::TFakeUdpNetwork;
using platform::testing::TFakeUdpSocket;
using platform::testing::TVirtualLoop;
using testsupport::ServiceResponse;
using testsupport::TDNSWire;

namespace {

struct TSeen {
    int64_t At;
    TServiceAction Action;
    std::string Instance, Type, IP;
    uint16_t Port;
    TStringsData Strings;
};

const std::vector<std::string> Txt = {"hard_addr=0A1B", "devtype=18", "name=Unit 7"};

class DNSServicesTest : public ::testing::Test {
protected:
    DNSServicesTest() {
        net.Addresses = {"127.0.0.1", "10.0.0.1", "fe80::1", "192.168.5.1"};
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
    }
    ~DNSServicesTest() override {
        TDNSServices::DestroyClass();
        platform::SetExceptionHandler({});
    }

    void Start(int Params = 2) {
        TDNSServices::CreateClass(Params);
        TDNSServices::AddNotifyServiceChange(this, [this](TServiceAction a, TDNSService& s) {
            Seen.push_back({loop.Now(), a, s.Instance(), s.ServiceType(), s.IP(), s.Port(), s.StringsList()});
        });
        TDNSServices::FindService("_osc._udp", "local");
    }
    // An answer from a host on the link behind our address 10.0.0.1.
    int Answer(const std::vector<uint8_t>& Bytes, const std::string& From = "10.0.0.50") {
        return net.DeliverTo("224.0.0.251", 5353, Bytes, From, 5353, "10.0.0.1");
    }
    std::vector<TSeen> Take() { return std::exchange(Seen, {}); }

    TVirtualLoop loop;
    TFakeUdpNetwork net;
    std::vector<TSeen> Seen;
    std::vector<std::string> Errors;
};

std::vector<uint8_t> Query(int Class) {
    return {0,
            0,
            0,
            0,
            0,
            1,
            0,
            0,
            0,
            0,
            0,
            0,
            4,
            '_',
            'o',
            's',
            'c',
            4,
            '_',
            'u',
            'd',
            'p',
            5,
            'l',
            'o',
            'c',
            'a',
            'l',
            0,
            0,
            12,
            uint8_t(Class >> 8),
            uint8_t(Class)};
}

} // namespace

TEST_F(DNSServicesTest, SocketsPerLocalAddressLoopbackLeftOut) {
    Start();
    const auto mdns = net.BoundTo(5353);
    std::vector<std::string> receivers, senders;
    int unicast = 0;
    for (TFakeUdpSocket* s : mdns) {
        EXPECT_TRUE(s->ReuseAddress());
        if (s->BoundAddress() == "224.0.0.251") {
            ASSERT_EQ(s->Groups().size(), 1u);
            EXPECT_EQ(s->Groups().begin()->first, "224.0.0.251");
            receivers.push_back(s->Groups().begin()->second);
        } else if (s->BoundAddress() == "0.0.0.0") {
            ++unicast;
            EXPECT_TRUE(s->Broadcast());
            EXPECT_TRUE(s->Groups().empty());
        } else {
            senders.push_back(s->BoundAddress());
            EXPECT_EQ(s->MulticastInterface(), s->BoundAddress());
            EXPECT_EQ(s->MulticastTTL(), 1);
            EXPECT_FALSE(s->MulticastLoop());
        }
    }
    EXPECT_EQ(receivers, (std::vector<std::string>{"10.0.0.1", "192.168.5.1"}));
    EXPECT_EQ(senders, (std::vector<std::string>{"10.0.0.1", "192.168.5.1"}));
    EXPECT_EQ(unicast, 1);
}

// The browse query, byte for byte (the ID is random), from port 5353 of every address, at once
// and again at every tick in "local", for every type searched and no other.
TEST_F(DNSServicesTest, QueriesAtOnceAndEveryThreeSeconds) {
    for (int params : {2, 0}) {
        SCOPED_TRACE(params);
        Start(params);
        TDNSServices::FindService("_osc._udp", "local"); // searched once, asked again
        TDNSServices::FindService("_http._tcp", "example");
        EXPECT_EQ(TDNSServices::getSearchingServicesCount(), 2);
        auto sent = net.Take();
        ASSERT_EQ(sent.size(), 6u);
        for (auto& s : sent) {
            EXPECT_EQ(s.ToAddress, "224.0.0.251");
            EXPECT_EQ(s.ToPort, 5353);
            EXPECT_EQ(s.FromPort, 5353);
            s.Data[0] = s.Data[1] = 0;
        }
        EXPECT_EQ(sent[0].FromAddress, "10.0.0.1");
        EXPECT_EQ(sent[1].FromAddress, "192.168.5.1");
        EXPECT_EQ(sent[0].Data, Query(params == 2 ? 1 : 0x8001));

        loop.Advance(2999);
        EXPECT_TRUE(net.Take().empty());
        loop.Advance(1);
        sent = net.Take();
        ASSERT_EQ(sent.size(), 4u);
        const auto http = TDNS_Packet::Parse(sent[2].Data);
        EXPECT_EQ(http.Questions.at(0).Name, "_http._tcp.local");

        TDNSServices::StopSearch("_HTTP._tcp", "local");
        loop.Advance(3000);
        EXPECT_EQ(net.Take().size(), 2u);
        TDNSServices::DestroyClass();
        net.Take();
    }
}

TEST_F(DNSServicesTest, AddedRedetectedChangedAndRemovedAfterSilence) {
    Start();
    EXPECT_EQ(Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt)), 1);
    EXPECT_TRUE(Seen.empty()); // handed over by the 100 ms timer, never from the receiver
    loop.Advance(100);
    auto seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saAdded);
    EXPECT_EQ(seen[0].Instance, "unit7");
    EXPECT_EQ(seen[0].Type, "_osc._udp");
    EXPECT_EQ(seen[0].IP, "10.0.0.50");
    EXPECT_EQ(seen[0].Port, 8123);
    EXPECT_EQ(seen[0].Strings, (TStringsData{{"hard_addr", "0A1B"}, {"devtype", "18"}, {"name", "Unit 7"}}));
    ASSERT_EQ(TDNSServices::getServicesCount("_osc._udp"), 1);
    EXPECT_EQ(TDNSServices::getServicesCount(""), 1);
    EXPECT_EQ(TDNSServices::getServicesCount("_http._tcp"), 0);
    EXPECT_EQ(TDNSServices::getService("unit7", "local", "_osc._udp"), TDNSServices::getServices(0, ""));
    EXPECT_EQ(TDNSServices::getService("Unit7", "local", "_osc._udp"), nullptr);
    EXPECT_EQ(TDNSServices::getServices(0, "_osc._udp")->getStringValue("devtype"), "18");

    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt));
    loop.Advance(100);
    seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saRedetected);

    auto changed = Txt;
    changed[1] = "devtype=19";
    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, changed));
    loop.Advance(100);
    seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saChanged);
    EXPECT_EQ(TDNSServices::getServices(0, "")->getStringValue("devtype"), "19");

    // The last answer was handed over at 300 ms: gone at the first tick more than 15 s later.
    const int64_t last = loop.Now();
    loop.Advance(15000);
    EXPECT_TRUE(Seen.empty());
    loop.Advance(3000);
    seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saRemoved);
    EXPECT_EQ(seen[0].Instance, "unit7");
    EXPECT_GT(seen[0].At - last, 15000);
    EXPECT_LE(seen[0].At - last, 18000);
    EXPECT_EQ(TDNSServices::getServicesCount(""), 0);
}

// Answers that must not make or refresh a service.
TEST_F(DNSServicesTest, AnswersThatAnnounceNothing) {
    const auto withQuestion = [] {
        TDNSWire w;
        w.Header(0x8400, 1, 1).Name("_osc._udp.local").U16(12).U16(1);
        w.Name("unit7._osc._udp.local").Srv(120, 8123, "unit7.local");
        return w.Bytes;
    }();
    const auto notLedByHost = [] {
        TDNSWire w;
        w.Header(0x8400, 0, 1).Name("other._osc._udp.local").Srv(120, 8123, "unit7.local");
        return w.Bytes;
    }();
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        std::string From;
    } cases[] = {
        {"a response carrying the question", withQuestion, "10.0.0.50"},
        {"from one of our own addresses", ServiceResponse("unit7", "10.0.0.50", 8123, Txt), "192.168.5.1"},
        {"a type not browsed", ServiceResponse("unit7", "10.0.0.50", 80, Txt, 120, true, "_http._tcp"),
         "10.0.0.50"},
        {"a goodbye", ServiceResponse("unit7", "10.0.0.50", 8123, Txt, 0, false), "10.0.0.50"},
        {"an SRV name not led by its host label", notLedByHost, "10.0.0.50"},
        {"a broken datagram", std::vector<uint8_t>{0, 0, 0x84, 0, 0, 0, 0, 9}, "10.0.0.50"},
    };
    Start();
    for (const auto& c : cases) {
        EXPECT_GT(Answer(c.Bytes, c.From), 0) << c.What;
        loop.Advance(100);
        EXPECT_TRUE(Seen.empty()) << c.What;
        Seen.clear();
    }
    EXPECT_EQ(TDNSServices::getServicesCount(""), 0);
    EXPECT_TRUE(Errors.empty());
}

// Only a responder on the link can answer: never the machine itself (loopback, by unicast or
// multicast) nor a host outside every local subnet; link-local hosts are on the link.
TEST_F(DNSServicesTest, AnswersFromLoopbackOrOffTheLinkAreDropped) {
    platform::testing::TFakeAdapters adapters(
        {{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}, {"eth1", 3, {{"192.168.5.1", "255.255.0.0"}}}});
    Start();
    const auto unicast = [&](const std::string& Instance, const std::string& From) {
        return net.DeliverTo("10.0.0.1", 5353, ServiceResponse(Instance, "10.0.0.50", 8123, Txt), From, 5353);
    };
    EXPECT_GT(unicast("a", "127.0.0.1"), 0);
    unicast("b", "127.1.2.3");
    unicast("c", "10.0.1.50");
    Answer(ServiceResponse("d", "10.0.0.50", 8123, Txt), "172.16.0.5");
    Answer(ServiceResponse("e", "10.0.0.50", 8123, Txt), "127.0.0.1");
    loop.Advance(100);
    EXPECT_TRUE(Seen.empty());

    unicast("near", "10.0.0.50");
    Answer(ServiceResponse("far", "192.168.77.3", 8123, Txt), "192.168.77.3");
    Answer(ServiceResponse("ll", "169.254.3.3", 8123, Txt), "169.254.3.3");
    loop.Advance(100);
    std::vector<std::string> added;
    for (const auto& x : Seen)
        added.push_back(x.Instance);
    EXPECT_EQ(added, (std::vector<std::string>{"near", "far", "ll"}));
}

// A flood of made-up host names fills the address cache: the host heard of longest ago makes room,
// and a host that answered again is not it.
TEST_F(DNSServicesTest, TheAddressCacheMakesRoomOldestFirst) {
    Start();
    const auto host = [&](const std::string& Name, uint8_t Last) {
        TDNSWire w;
        w.Header(0x8400, 0, 1).Name(Name + ".local").A(120, 10, 0, 0, Last);
        Answer(w.Bytes);
    };
    host("keep", 70);
    host("old", 71);
    host("keep", 72);
    for (size_t i = 0; i + 1 < TDNSSDClientMulticast::MaxAddresses; ++i)
        host("flood" + std::to_string(i), 9);
    Answer(ServiceResponse("keep", "", 8123, Txt, 120, false));
    Answer(ServiceResponse("old", "", 8123, Txt, 120, false));
    loop.Advance(100);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Instance, "keep");
    EXPECT_EQ(Seen[0].IP, "10.0.0.72");
}

// A goodbye for a known service neither changes it (no empty address) nor refreshes it: it goes
// by the time-out, counted from the last real answer.
TEST_F(DNSServicesTest, GoodbyeIsNoSighting) {
    Start();
    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt));
    loop.Advance(100);
    const int64_t last = loop.Now();
    Take();
    for (int i = 0; i < 4; ++i) {
        Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt, 0, false));
        loop.Advance(3000);
    }
    loop.Advance(6000);
    const auto seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saRemoved);
    EXPECT_LE(seen[0].At - last, 18000);
}

TEST_F(DNSServicesTest, AnAnswerWithoutAddressKeepsTheKnownAddress) {
    Start();
    // Two answers before a hand-over are one finding, and the second does not lose the address.
    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt));
    Answer(ServiceResponse("unit7", "10.0.0.50", 8124, Txt, 120, false));
    loop.Advance(100);
    auto seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saAdded);
    EXPECT_EQ(seen[0].IP, "10.0.0.50");
    EXPECT_EQ(seen[0].Port, 8124);
    Answer(ServiceResponse("unit7", "10.0.0.50", 8124, Txt, 120, false));
    loop.Advance(100);
    seen = Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Action, saRedetected);
    EXPECT_EQ(seen[0].IP, "10.0.0.50");
}

// A new service's announcement may come without the address record that was sent before; one
// whose address is not known at all waits for an answer that carries it.
TEST_F(DNSServicesTest, AddressesFromEarlierAnswers) {
    Start();
    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt, 120, false));
    loop.Advance(100);
    EXPECT_TRUE(Seen.empty());

    TDNSWire host;
    host.Header(0x8400, 0, 1).Name("UNIT7.local").A(120, 10, 0, 0, 50);
    Answer(host.Bytes);
    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt, 120, false));
    loop.Advance(100);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Action, saAdded);
    EXPECT_EQ(Seen[0].IP, "10.0.0.50");

    // Kept for its TTL only, and dropped by a goodbye.
    TDNSWire other;
    other.Header(0x8400, 0, 2).Name("u8.local").A(2, 10, 0, 0, 8).Name("u9.local").A(120, 10, 0, 0, 9);
    Answer(other.Bytes);
    TDNSWire bye;
    bye.Header(0x8400, 0, 1).Name("u9.local").A(0, 10, 0, 0, 9);
    Answer(bye.Bytes);
    loop.Advance(2100);
    Seen.clear();
    Answer(ServiceResponse("u8", "", 8123, Txt, 120, false));
    Answer(ServiceResponse("u9", "", 8123, Txt, 120, false));
    loop.Advance(100);
    EXPECT_TRUE(Seen.empty());
}

TEST_F(DNSServicesTest, TxtStringsSplitAtTheFirstEquals) {
    Start();
    Answer(ServiceResponse("unit7", "10.0.0.50", 8123, {"key=a=b c", "flag", "=v", "empty="}));
    loop.Advance(100);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Strings, (TStringsData{{"key", "a=b c"}, {"flag", ""}, {"", "v"}, {"empty", ""}}));
    const TDNSService* s = TDNSServices::getServices(0, "");
    EXPECT_EQ(s->getStringValue("key"), "a=b c");
    EXPECT_EQ(s->getStringValue("KEY"), "");
    EXPECT_EQ(s->getStrings(1).Field, "flag");
}

TEST_F(DNSServicesTest, NoSocketNoTrafficNoError) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        if (variant == 0)
            net.Addresses = {"127.0.0.1"};
        else
            net.PortsInUse = {5353}; // every socket fails to open
        Start();
        EXPECT_TRUE(net.BoundTo(5353).empty());
        loop.Advance(6000);
        EXPECT_TRUE(net.Take().empty());
        EXPECT_EQ(Answer(ServiceResponse("unit7", "10.0.0.50", 8123, Txt)), 0);
        TDNSServices::DestroyClass();
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(DNSServicesTest, ATypeThatCannotBeAskedForIsNotSearched) {
    Start();
    net.Take();
    EXPECT_THROW(TDNSServices::FindService(std::string(64, 't') + "._udp", "local"), EDNSPacket);
    EXPECT_EQ(TDNSServices::getSearchingServicesCount(), 1);
    loop.Advance(6000);
    EXPECT_EQ(net.Take().size(), 4u); // the other type still asked for at every tick
    EXPECT_TRUE(Errors.empty());
}

TEST_F(DNSServicesTest, FailedSendsAreSkipped) {
    Start();
    net.Take();
    net.FailSends = true;
    TDNSServices::FindService("_osc._udp", "local");
    loop.Advance(3000);
    EXPECT_TRUE(Errors.empty());
    net.FailSends = false;
    loop.Advance(3000);
    EXPECT_EQ(net.Take().size(), 2u);
}

// Listeners in registration order, one registration per owner; one that raises on an addition
// makes the service disappear again for everyone, and the error goes no further.
TEST_F(DNSServicesTest, ListenersAndARaisingListener) {
    Start();
    std::vector<std::string> calls;
    int owner2 = 0, owner3 = 0;
    TDNSServices::AddNotifyServiceChange(&owner2, [&](TServiceAction a, TDNSService& s) {
        calls.push_back("2:" + std::to_string(a));
        if (a == saAdded && s.Instance() == "bad") throw std::runtime_error("cannot make that device");
    });
    TDNSServices::AddNotifyServiceChange(&owner2,
                                         [&](TServiceAction, TDNSService&) { calls.push_back("dup"); });
    TDNSServices::AddNotifyServiceChange(
        &owner3, [&](TServiceAction a, TDNSService&) { calls.push_back("3:" + std::to_string(a)); });
    Answer(ServiceResponse("bad", "10.0.0.51", 8123, Txt));
    loop.Advance(100);
    EXPECT_EQ(calls, (std::vector<std::string>{"2:0", "2:1", "3:1"}));
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].Action, saAdded);
    EXPECT_EQ(Seen[1].Action, saRemoved);
    EXPECT_EQ(TDNSServices::getServicesCount(""), 0);
    EXPECT_TRUE(Errors.empty());

    calls.clear();
    TDNSServices::RemoveNotifyServiceChange(&owner2);
    Answer(ServiceResponse("good", "10.0.0.52", 8123, Txt));
    loop.Advance(100);
    EXPECT_EQ(calls, (std::vector<std::string>{"3:0"}));
}

// A listener taken off while another is called is not called any more, neither for the addition
// nor for the removal that a raising listener brings.
TEST_F(DNSServicesTest, AListenerTakenOffDuringAnothersCallIsPassedBy) {
    Start();
    std::vector<std::string> calls;
    int first = 0, second = 0;
    const auto heard = [&](const std::string& Who, TServiceAction a, TDNSService& s) {
        calls.push_back(Who + ":" + std::to_string(a) + ":" + s.Instance());
    };
    TDNSServices::AddNotifyServiceChange(&first, [&](TServiceAction a, TDNSService& s) {
        heard("1", a, s);
        if (s.Instance() == "bad" && a == saAdded) throw std::runtime_error("cannot make that device");
        if (s.Instance() != "ok") TDNSServices::RemoveNotifyServiceChange(&second);
    });
    for (const char* name : {"ok", "drop", "bad"}) {
        TDNSServices::AddNotifyServiceChange(&second,
                                             [&](TServiceAction a, TDNSService& s) { heard("2", a, s); });
        Answer(ServiceResponse(name, "10.0.0.51", 8123, Txt));
        loop.Advance(100);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"1:0:ok", "2:0:ok", "1:0:drop", "1:0:bad", "1:1:bad"}));
    EXPECT_TRUE(Errors.empty());
}

// Any host on the link can flood us: findings of one instance are one, a sender gets a share of
// the queue, the queue and the registry stop at their caps, and the real controller's refreshes
// pass every cap, so it never times out.
TEST_F(DNSServicesTest, FloodsOfForgedServicesKeepTheRealController) {
    Start();
    auto& client = TDNSServices::Instance()->ServicesBrowser();
    Answer(ServiceResponse("real", "10.0.0.60", 8123, Txt), "10.0.0.60");
    loop.Advance(100);
    Take();

    for (int i = 0; i < 3000; ++i)
        Answer(ServiceResponse("same", "10.0.1.1", 8123, Txt), "10.0.1.1");
    EXPECT_EQ(client.QueuedEvents(), 1u);
    for (int i = 0; i < 100; ++i)
        Answer(ServiceResponse("one" + std::to_string(i), "10.0.1.2", 8123, Txt), "10.0.1.2");
    EXPECT_EQ(client.QueuedEvents(), 1 + TDNSSDClient::MaxQueuedPerSender);
    loop.Advance(100);
    Take();

    int forged = 0;
    for (int second = 0; second < 20; ++second) {
        for (int i = 0; i < 1500; ++i, ++forged) {
            const std::string from = "10.0.2." + std::to_string(forged % 250 + 1);
            Answer(ServiceResponse("f" + std::to_string(forged), from, 8123, Txt), from);
        }
        EXPECT_EQ(client.QueuedEvents(), TDNSSDClient::MaxQueuedEvents);
        Answer(ServiceResponse("real", "10.0.0.60", 8123, Txt), "10.0.0.60");
        EXPECT_EQ(client.QueuedEvents(), TDNSSDClient::MaxQueuedEvents + 1);
        loop.Advance(1000);
    }
    EXPECT_EQ(size_t(TDNSServices::getServicesCount("")), TDNSServices::MaxServices);
    ASSERT_NE(TDNSServices::getService("real", "local", "_osc._udp"), nullptr);
    for (const auto& s : Take())
        EXPECT_FALSE(s.Instance == "real" && s.Action == saRemoved);
}

// A listener that runs the loop in place while it hears of a removal (a device's disconnect
// waits) lets the timers fire inside it: nothing is reported twice and nothing freed in use.
TEST_F(DNSServicesTest, ListenersMayRunTheLoopInPlace) {
    Start();
    int waiter = 0;
    int removals = 0;
    TDNSServices::AddNotifyServiceChange(&waiter, [&](TServiceAction a, TDNSService& s) {
        if (a != saRemoved) return;
        ++removals;
        const std::string name = s.Instance();
        const int64_t until = loop.Now() + 20000;
        platform::TTimer deadline(20000);
        deadline.OnTimer = [] {};
        deadline.SetEnabled(true);
        while (loop.Now() < until)
            platform::HandleMessage();
        EXPECT_EQ(s.Instance(), name); // still alive for the whole call
    });
    for (int i = 0; i < 3; ++i)
        Answer(ServiceResponse("u" + std::to_string(i), "10.0.1.1", 8123, Txt));
    loop.Advance(100);
    loop.Advance(18000);
    loop.Advance(60000);
    EXPECT_EQ(removals, 3);
    int removed = 0;
    for (const auto& s : Seen)
        removed += s.Action == saRemoved;
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(TDNSServices::getServicesCount(""), 0);
    EXPECT_TRUE(Errors.empty());
}
