// The transports on virtual time, the in-memory network and a USB device class of the test's own.
#include "osc/OSC.Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "osc/OSC.Method.h"
#include "osc/OSC.ServerList.h"
#include "osc/OSC.Utils.h"
#include "osc/SerialCODEC.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/FakeUSB.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeUSB.h"
#include "usb/D2XXUnit.h"

using namespace osc;
using foundation::Supports;
using platform::testing::TFakeUdpNetwork;
using platform::testing::TFakeUdpSocket;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// The method name is what the sent-method report reads back.
IPtr<IOSCMethod> Method(const std::string& Address, float Value, const std::string& Name = "m") {
    auto m = CreateOSCMethod();
    m->FromFootprint({Address, "f", Name});
    m->getParameters(0)->SetAsFloat(Value);
    return m;
}

// Gives the exact bytes of a foreign-port announcement, to compare with what the transport sends.
TBytes FPortBytes(int32_t Port) {
    auto m = CreateOSCMethod();
    m->FromFootprint({"/osc/fport", "i", "UDP Port", "Set UDP Foreign Port", "Port"});
    m->getParameters(0)->SetAsInt(Port);
    return m->AsOSCBytes();
}

class OSCServerTest : public ::testing::Test {
protected:
    OSCServerTest() {
        InstallOSCMethods();
        InstallOSCServerList();
        InstallOSCServers();
        // Collects the text of each exception reported to the handler, so tests can check errors
        // raised during dispatch.
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        Net.Addresses = {"127.0.0.1", "10.0.0.100"};
        Receiver = CreateOSCMethodReceiverDefault();
    }
    ~OSCServerTest() override {
        Receiver.reset();
        FinalizeOSCServers();
        FinalizeOSCServerList();
        // The handler is cleared last, after finalization has run.
        platform::SetExceptionHandler(nullptr);
    }

    static IPtr<IOSCServer_UDP> NewUdp(TGetServerList Getter = nullptr) {
        // A null getter puts the transport in the process-wide server list.
        return Supports<IOSCServer_UDP>(CreateOSCServer_UDP(std::move(Getter)));
    }
    static IPtr<IOSCServer_MCast> NewMCast() {
        return Supports<IOSCServer_MCast>(CreateOSCServer_MCast(nullptr));
    }

    // A receiver that logs "Tag:address value" for each method it expects.
    IPtr<IOSCMethodReceiverDefault> Logger(const std::string& Tag,
                                           const std::vector<std::string>& Addresses) {
        auto r = CreateOSCMethodReceiverDefault();
        for (const auto& a : Addresses)
            r->AddOSCMethod(TOSCMethodFootprint{a, "f"}, [this, Tag](IOSCServer*, IOSCMethod* m) {
                // The value is cut to an int, so 200.5 logs as "200".
                Log.push_back(Tag + ":" + AnsiToUTF8(m->GetOSCMethodAddress()) + " " +
                              std::to_string(int(m->getParameters(0)->GetAsFloat())));
            });
        return r;
    }

    // A datagram to our machine's address on Port, as the kernel hands it to the wildcard socket.
    int Arrive(uint16_t Port, const TBytes& Data, const std::string& From, uint16_t FromPort = 9000) {
        return Net.DeliverTo("10.0.0.100", Port, Data, From, FromPort);
    }

    platform::testing::TVirtualLoop Loop;
    TFakeUdpNetwork Net;
    std::vector<std::string> Errors, Log;
    IPtr<IOSCMethodReceiverDefault> Receiver;
};

} // namespace

TEST_F(OSCServerTest, AnUnsetAddressRegistersNothingUntilARealOneComes) {
    auto t = NewUdp();
    // The local port starts at 8000.
    EXPECT_EQ(t->GetLPort(), 8000);
    t->SetUDP(8000, 9000, "0.0.0.0");
    EXPECT_THAT(OSCOpenPorts(), IsEmpty());
    EXPECT_THAT(Net.Sent, IsEmpty());
    EXPECT_FALSE(t->SendMethod(Method("/a", 1).get())); // reaches no socket

    t->SetIPAddr("10.0.0.5");
    EXPECT_THAT(OSCOpenPorts(), ElementsAre(8000));
    ASSERT_EQ(Net.Sent.size(), 1u);
    EXPECT_EQ(Net.Sent[0].FromPort, 8000);
    EXPECT_EQ(Net.Sent[0].ToAddress, "10.0.0.5");
    EXPECT_EQ(Net.Sent[0].ToPort, 9000);
    EXPECT_EQ(Net.Sent[0].Data, FPortBytes(8000));
    // `Take` empties `Net.Sent`, so the checks that follow count only new datagrams.
    Net.Take();

    // A new foreign port alone announces nothing; a new local port announces itself to the
    // previous foreign port and moves the registration.
    t->SetFPort(9100);
    EXPECT_THAT(Net.Sent, IsEmpty());
    t->SetLPort(8001);
    EXPECT_THAT(OSCOpenPorts(), ElementsAre(8001));
    t->SetFPort(9200);
    // The single datagram came from `SetLPort`: it went to 9100, the foreign port at that time,
    // and carried 8001.
    ASSERT_EQ(Net.Sent.size(), 1u);
    EXPECT_EQ(Net.Sent[0].ToPort, 9100);
    EXPECT_EQ(Net.Sent[0].Data, FPortBytes(8001));
    t->SetIPAddr("");
    EXPECT_EQ(t->GetIPAddr(), "0.0.0.0");
    EXPECT_THAT(OSCOpenPorts(), IsEmpty());
}

TEST_F(OSCServerTest, DevicesShareALocalPortAndEachHearsOnlyItsOwnAddress) {
    Net.Hosts["unit7.local"] = "10.0.0.7";
    auto a = NewUdp(), b = NewUdp();
    a->SetUDP(8000, 9000, "10.0.0.5");
    b->SetUDP(8000, 9000, "unit7.local"); // keyed and answered by the resolved address
    EXPECT_EQ(b->GetIPAddr(), "unit7.local");
    // Both devices share one socket on 8000.
    ASSERT_EQ(Net.BoundTo(8000).size(), 1u);
    EXPECT_EQ(Net.Sent.back().ToAddress, "10.0.0.7");
    auto la = Logger("a", {"/x"}), lb = Logger("b", {"/x"});
    a->AddReceiver(la.get());
    b->AddReceiver(lb.get());

    // Delivery is synchronous: each callback runs inside `Arrive`, keyed by the sender's address.
    EXPECT_EQ(Arrive(8000, Method("/x", 1)->AsOSCBytes(), "10.0.0.5"), 1);
    Arrive(8000, Method("/x", 2)->AsOSCBytes(), "10.0.0.7");
    // A datagram from an address no transport holds is dropped.
    Arrive(8000, Method("/x", 3)->AsOSCBytes(), "10.0.0.8"); // nobody's device
    EXPECT_THAT(Log, ElementsAre("a:/x 1", "b:/x 2"));

    // Sends leave from the shared port to each device's own address and port.
    Net.Take();
    EXPECT_TRUE(b->SendMethod(Method("/y", 4).get()));
    ASSERT_EQ(Net.Sent.size(), 1u);
    EXPECT_EQ(Net.Sent[0].FromPort, 8000);
    EXPECT_EQ(Net.Sent[0].ToAddress, "10.0.0.7");
    a->RemoveReceiver(la.get());
    b->RemoveReceiver(lb.get());
}

TEST_F(OSCServerTest, AFailedSetUDPRaisesStoresOnlyWhatSucceededAndCanBeRepeated) {
    struct {
        const char* Name;
        std::function<void()> Break, Mend;
        std::string Address;
    } cases[] = {
        {"port taken", [&] { Net.PortsInUse.insert(8000); }, [&] { Net.PortsInUse.clear(); }, "10.0.0.5"},
        {"name unknown", [] {}, [&] { Net.Hosts["unit9"] = "10.0.0.9"; }, "unit9"},
    };
    for (auto& c : cases) {
        auto t = NewUdp();
        c.Break();
        EXPECT_THROW(t->SetUDP(8000, 9000, c.Address), foundation::Exception) << c.Name;
        // The failed call leaves the address unset, registers no port and sends no announcement.
        EXPECT_EQ(t->GetIPAddr(), "0.0.0.0") << c.Name;
        EXPECT_EQ(t->GetFPort(), 9000) << c.Name;
        EXPECT_THAT(OSCOpenPorts(), IsEmpty()) << c.Name;
        EXPECT_THAT(Net.Sent, IsEmpty()) << c.Name;
        EXPECT_FALSE(t->SendMethod(Method("/a", 1).get())) << c.Name;
        c.Mend();
        // Once the cause is gone, the identical call binds, stores the address and announces 8000.
        t->SetUDP(8000, 9000, c.Address); // the same call again now succeeds
        EXPECT_EQ(t->GetIPAddr(), c.Address) << c.Name;
        ASSERT_EQ(Net.Sent.size(), 1u) << c.Name;
        EXPECT_EQ(Net.Sent[0].Data, FPortBytes(8000)) << c.Name;
        Net.Take();
    }
}

TEST_F(OSCServerTest, AReplacedTransportLeavingDoesNotSilenceItsSuccessor) {
    auto fresh = Logger("new", {"/x"});
    auto old = NewUdp();
    old->SetUDP(8000, 9000, "10.0.0.5");
    auto successor = NewUdp(); // the device re-created at the same address
    successor->SetUDP(8000, 9000, "10.0.0.5");
    successor->AddReceiver(fresh.get());
    // Destroying the older transport for the same address leaves the successor's registration in
    // place.
    old.reset();
    {
        auto neverRegistered = NewUdp(); // unregistering what it never registered does nothing
        neverRegistered->SetUDP(8000, 9000, "0.0.0.0");
    }
    Arrive(8000, Method("/x", 1)->AsOSCBytes(), "10.0.0.5");
    Loop.Advance(5);
    EXPECT_THAT(Log, ElementsAre("new:/x 1"));
    successor->RemoveReceiver(fresh.get());
    successor.reset();
    // When the last transport on 8000 goes, the port closes.
    EXPECT_THAT(OSCOpenPorts(), IsEmpty());
}

// A second device announcing an address already in use must not take the first one's answers,
// nor close the shared socket when it goes.
TEST_F(OSCServerTest, TwoTransportsForOneAddressTheFirstKeepsHearingAndSendingAfterTheSecondGoes) {
    auto first = NewUdp();
    first->SetUDP(8000, 9000, "10.0.0.5");
    auto second = NewUdp();
    // The second transport announces the same address, but the first keeps receiving for it.
    second->SetUDP(8000, 9000, "10.0.0.5");
    auto l1 = Logger("first", {"/x"}), l2 = Logger("second", {"/x"});
    first->AddReceiver(l1.get());
    second->AddReceiver(l2.get());
    Arrive(8000, Method("/x", 1)->AsOSCBytes(), "10.0.0.5");
    EXPECT_THAT(Log, ElementsAre("first:/x 1"));

    second->RemoveReceiver(l2.get());
    second.reset();
    // The shared socket stays open while the first transport holds it.
    EXPECT_THAT(OSCOpenPorts(), ElementsAre(8000));
    Arrive(8000, Method("/x", 2)->AsOSCBytes(), "10.0.0.5");
    EXPECT_THAT(Log, ElementsAre("first:/x 1", "first:/x 2"));
    Net.Take();
    EXPECT_TRUE(first->SendMethod(Method("/y", 3).get()));
    ASSERT_EQ(Net.Sent.size(), 1u);
    EXPECT_EQ(Net.Sent[0].ToAddress, "10.0.0.5");
    first->RemoveReceiver(l1.get());
}

TEST_F(OSCServerTest, SendingIsBlockedByTheCounterAndTheListAndReportedOnlyWhenDone) {
    auto t = NewUdp();
    t->SetUDP(8000, 9000, "10.0.0.5");
    Net.Take();
    // The count is read after the announcement and must not grow while sends are blocked.
    const int recorded = OSCServerList()->GetOSCLastMethodsSentCount(); // "/osc/fport" is named
    auto r = Logger("fb", {"/fb"});
    t->AddReceiver(r.get());
    auto m = Method("/fb", 5, "Feedback");
    // Local feedback dispatches a successfully sent method to the transport's own receivers.
    m->SetLocalFeedback(true);
    std::vector<std::string> reported;
    OSCServerList()->SetOSCOnMethodSent(
        [&](IOSCServer*, IOSCMethod* x) { reported.push_back(x->GetOSCMethodName()); });

    t->AllowTx(false);
    t->AllowTx(false);
    // `AllowTx` counts: two blocks and one release still leave sending blocked.
    t->AllowTx(true);
    EXPECT_FALSE(t->GetAllowTx());
    EXPECT_FALSE(t->SendMethod(m.get()));
    t->AllowTx(true);
    // The list-wide switch blocks sending even when the transport allows it.
    OSCServerList()->SetOSCAllowTx(false);
    EXPECT_FALSE(t->SendMethod(m.get()));
    OSCServerList()->SetOSCAllowTx(true);
    // A failed socket send makes both a single send and a bundle report false.
    Net.FailSends = true;
    EXPECT_FALSE(t->SendMethod(m.get()));
    EXPECT_FALSE(t->SendBundle({m}, 1));
    EXPECT_THAT(Net.Sent, IsEmpty());
    // With nothing sent, there is no local feedback, no report and no change to the count.
    EXPECT_THAT(Log, IsEmpty());
    EXPECT_THAT(reported, IsEmpty());
    EXPECT_EQ(OSCServerList()->GetOSCLastMethodsSentCount(), recorded);

    Net.FailSends = false;
    EXPECT_TRUE(t->SendMethod(m.get()));
    // Only the send that succeeds feeds back and is reported, under the method name "Feedback".
    EXPECT_THAT(Log, ElementsAre("fb:/fb 5"));
    EXPECT_THAT(reported, ElementsAre("Feedback"));
    t->RemoveReceiver(r.get());
    OSCServerList()->SetOSCOnMethodSent(nullptr);
}

TEST_F(OSCServerTest, BundlesCarryTheCallersTimeTagAndComeApartInOrder) {
    auto t = NewUdp();
    t->SetUDP(8000, 9000, "10.0.0.5");
    Net.Take();
    std::vector<std::string> before;
    // The before-send event runs for each bundle member, in order.
    t->SetOnOSCBeforeSend([&](IOSCServer*, IOSCMethod* m) { before.push_back(m->GetOSCMethodAddress()); });
    auto m1 = Method("/dmx/ch/7", 200.5f), m2 = Method("/dmx/ch/8", 3);
    EXPECT_TRUE(t->SendBundle({m1, m2}, 0x0102030405060708ull));
    EXPECT_THAT(before, ElementsAre("/dmx/ch/7", "/dmx/ch/8"));
    ASSERT_EQ(Net.Sent.size(), 1u);
    // The caller's time tag is carried unchanged into the bundle header.
    EXPECT_EQ(Net.Sent[0].Data, OSCBundleBytes(0x0102030405060708ull, {m1->AsOSCBytes(), m2->AsOSCBytes()}));

    auto r = Logger("r", {"/dmx/ch/7", "/dmx/ch/8"});
    t->AddReceiver(r.get());
    Arrive(8000, Net.Sent[0].Data, "10.0.0.5");
    Arrive(8000, {1, 2, 3}, "10.0.0.5"); // malformed: dropped without a word
    Loop.Advance(5);
    // The two members are dispatched in bundle order, and 200.5 logs as 200.
    EXPECT_THAT(Log, ElementsAre("r:/dmx/ch/7 200", "r:/dmx/ch/8 3"));
    EXPECT_THAT(Errors, IsEmpty());
    t->RemoveReceiver(r.get());
}

TEST_F(OSCServerTest, TransportsAreListedForTheirLifeAndAGetterChoosesTheList) {
    {
        auto u = NewUdp();
        auto m = NewMCast();
        auto s = CreateOSCServer_USB(nullptr);
        // Each of the three transport kinds registers in the process list on creation, in creation
        // order.
        EXPECT_EQ(OSCServerList()->GetOSCServerCount(), 3);
        EXPECT_EQ(OSCServerList()->getOSCServer(0), static_cast<IOSCServer*>(u.get()));
    }
    // Each transport leaves the list when it is destroyed.
    EXPECT_EQ(OSCServerList()->GetOSCServerCount(), 0);

    IPtr<IOSCServerList> own(foundation::Make<TOSCServerList>());
    auto t = CreateOSCServer([&] { return own.get(); });
    EXPECT_EQ(own->GetOSCServerCount(), 1);
    EXPECT_EQ(OSCServerList()->GetOSCServerCount(), 0);
    own->SetOSCAllowTx(false); // the chosen list's switch, not the process's
    t->SetOSCOnSendBytes([](IOSCServer*, const TBytes&) { return true; });
    // The send event would succeed, but the chosen list's switch blocks the send.
    EXPECT_FALSE(t->SendMethod(Method("/x", 1).get()));
    t.reset();
    EXPECT_EQ(own->GetOSCServerCount(), 0);
}

TEST_F(OSCServerTest, OwnReceiversComeBeforeTheListsAndTheBaseSendsThroughItsEvent) {
    auto t = CreateOSCServer(nullptr);
    // A base transport with no send-bytes event has no way to send.
    EXPECT_FALSE(t->SendMethod(Method("/x", 1).get())); // no event: nothing to send through
    std::vector<TBytes> sent;
    t->SetOSCOnSendBytes([&](IOSCServer*, const TBytes& b) {
        sent.push_back(b);
        return true;
    });
    EXPECT_TRUE(t->SendMethod(Method("/x", 1).get()));
    ASSERT_EQ(sent.size(), 1u);

    auto own = Logger("own", {"/x"}), global = Logger("global", {"/x"});
    OSCServerList()->AddReceiver(global.get());
    t->AddReceiver(own.get());
    // Adding the same receiver twice still dispatches to it once.
    t->AddReceiver(own.get());
    t->ReceiveBytes(sent[0]);
    // The transport's own receivers are called before the list's receivers.
    EXPECT_THAT(Log, ElementsAre("own:/x 1", "global:/x 1"));
    OSCServerList()->RemoveReceiver(global.get());
    t->RemoveReceiver(own.get());
}

TEST_F(OSCServerTest, TheTransmitDelayWaitsOnVirtualTime) {
    auto t = NewUdp();
    t->SetUDP(8000, 9000, "10.0.0.5");
    t->SetOSCTxDelay(20);
    const int64_t start = platform::Now();
    EXPECT_TRUE(t->SendMethod(Method("/x", 1).get()));
    // The send waits exactly the delay on the virtual clock.
    EXPECT_EQ(platform::Now() - start, 20);
}

TEST_F(OSCServerTest, DatagramsAreDispatchedAsTheyArriveAndAnIdleTransportArmsNoTimer) {
    const int before = Loop.ActiveTimers();
    auto t = NewUdp();
    t->SetUDP(8000, 9000, "10.0.0.5");
    // Opening the socket arms no timer, and neither does a delivery.
    EXPECT_EQ(Loop.ActiveTimers(), before);
    auto r = Logger("r", {"/x"});
    t->AddReceiver(r.get());
    Arrive(8000, Method("/x", 1)->AsOSCBytes(), "10.0.0.5");
    // Dispatch happens inside `Arrive`, before any time passes.
    EXPECT_THAT(Log, ElementsAre("r:/x 1")); // no time passed
    EXPECT_EQ(Loop.ActiveTimers(), before);
    t->RemoveReceiver(r.get());
}

// A callback that runs the loop in place (a question box) while more datagrams arrive: they wait,
// capped, and come after it in arrival order; an error loses only its own datagram.
TEST_F(OSCServerTest, DatagramsArrivingDuringACallbackWaitInOrderCappedAndSurviveErrors) {
    bool failList = false;
    // The getter throws while `failList` is set, so the dispatch that reads the list fails.
    auto t = NewUdp([&]() -> IOSCServerList* {
        if (failList) throw foundation::Exception("list gone");
        return OSCServerList();
    });
    t->SetUDP(8000, 9000, "10.0.0.5");
    // The cast gives access to the pending-datagram count.
    auto* custom = dynamic_cast<TOSCServerUDPCustom*>(t.get());
    std::vector<int> heard;
    size_t queuedInside = 0;
    auto r = CreateOSCMethodReceiverDefault();
    r->AddOSCMethod(TOSCMethodFootprint{"/x", "f"}, [&](IOSCServer*, IOSCMethod* m) {
        const int v = int(m->getParameters(0)->GetAsFloat());
        heard.push_back(v);
        if (v == 0) {
            // While datagram 0 is still being handled, MaxQueued + 10 more arrive, and only
            // MaxQueued of them are kept.
            for (size_t i = 1; i <= TOSCServerUDPCustom::MaxQueued + 10; ++i)
                Arrive(8000, Method("/x", float(i))->AsOSCBytes(), "10.0.0.5");
            queuedInside = custom->QueuedCount();
        }
        // `failList` is set after datagram 1's callback and cleared again by datagram 2's
        // callback, so only datagram 1's dispatch fails.
        failList = v == 1; // the dispatch of datagram 1 fails after this callback
    });
    t->AddReceiver(r.get());
    Arrive(8000, Method("/x", 0)->AsOSCBytes(), "10.0.0.5");
    EXPECT_EQ(queuedInside, TOSCServerUDPCustom::MaxQueued);
    // Datagram 0 plus the MaxQueued kept datagrams are heard in arrival order, including 1, whose
    // callback ran before the failure.
    ASSERT_EQ(heard.size(), TOSCServerUDPCustom::MaxQueued + 1);
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], int(i));
    // The failure reaches the handler once, and the remaining datagrams still run.
    EXPECT_THAT(Errors, ElementsAre("list gone"));
    // The queue is empty once the outer dispatch returns.
    EXPECT_EQ(custom->QueuedCount(), 0u);
    t->RemoveReceiver(r.get());
}

TEST_F(OSCServerTest, TheLastReferenceGoingInACallbackEndsTheDispatch) {
    auto t = NewUdp();
    t->SetUDP(8000, 9000, "10.0.0.5");
    int heard = 0;
    auto r = CreateOSCMethodReceiverDefault();
    r->AddOSCMethod(TOSCMethodFootprint{"/x", "f"}, [&](IOSCServer*, IOSCMethod*) {
        // Only the first call queues more datagrams and drops the transport.
        if (++heard > 1) return;
        Arrive(8000, Method("/x", 2)->AsOSCBytes(), "10.0.0.5"); // waits behind this one
        Arrive(8000, Method("/x", 3)->AsOSCBytes(), "10.0.0.5");
        // This releases the last reference while a dispatch is still running.
        t.reset();
    });
    t->AddReceiver(r.get());
    Arrive(8000, Method("/x", 1)->AsOSCBytes(), "10.0.0.5");
    // The two datagrams queued behind the first are never dispatched.
    EXPECT_EQ(heard, 1);
    // The port closed with the transport.
    EXPECT_THAT(OSCOpenPorts(), IsEmpty());
    Loop.Advance(50);
    // Later time delivers nothing either.
    EXPECT_EQ(heard, 1);
}

TEST_F(OSCServerTest, MulticastSendsFromTheBoundAddressAndHearsTheGroup) {
    auto a = NewMCast();
    a->SetPort(7000);
    EXPECT_THAT(OSCOpenGroups(), IsEmpty()); // no group yet: inert
    EXPECT_FALSE(a->SendMethod(Method("/x", 1).get()));
    a->SetMCastGroup("239.255.0.1"); // no bound address: the first one that is not loopback
    // An open group is listed as its address with the port.
    EXPECT_THAT(OSCOpenGroups(), ElementsAre(std::make_pair(std::string("239.255.0.1"), uint16_t(7000))));
    auto b = NewMCast();
    // The second transport is configured in a different order: bound address, then group, then
    // port.
    b->SetBoundIP("10.0.0.100");
    b->SetMCastGroup("239.255.0.1");
    b->SetPort(7000);

    TFakeUdpSocket* sender = nullptr;
    TFakeUdpSocket* receiver = nullptr;
    for (TFakeUdpSocket* s : Net.BoundTo(7000))
        (s->BoundAddress() == "239.255.0.1" ? receiver : sender) = s;
    ASSERT_TRUE(sender && receiver);
    EXPECT_EQ(sender->BoundAddress(), "10.0.0.100");
    EXPECT_EQ(sender->MulticastInterface(), "10.0.0.100");
    // A TTL of 1 keeps the datagrams on the local link.
    EXPECT_EQ(sender->MulticastTTL(), 1);
    EXPECT_FALSE(sender->MulticastLoop());
    EXPECT_TRUE(sender->ReuseAddress() && receiver->ReuseAddress());
    // The receiving socket joins the group on the bound interface.
    EXPECT_TRUE(receiver->Joined("239.255.0.1", "10.0.0.100"));

    auto la = Logger("a", {"/x"}), lb = Logger("b", {"/x"});
    a->AddReceiver(la.get());
    b->AddReceiver(lb.get());
    Net.Take();
    EXPECT_TRUE(a->SendMethod(Method("/x", 1).get()));
    ASSERT_EQ(Net.Sent.size(), 1u);
    EXPECT_EQ(Net.Sent[0].ToAddress, "239.255.0.1");
    EXPECT_EQ(Net.Sent[0].ToPort, 7000);
    Loop.Advance(5);
    EXPECT_THAT(Log, IsEmpty()); // loopback off: our own send never comes back
    Net.DeliverTo("239.255.0.1", 7000, Method("/x", 2)->AsOSCBytes(), "10.0.0.9");
    Loop.Advance(5);
    // A datagram sent to the group by another host reaches both transports.
    EXPECT_THAT(Log, UnorderedElementsAre("a:/x 2", "b:/x 2"));

    a->RemoveReceiver(la.get());
    b->RemoveReceiver(lb.get());
    a->SetMCastGroup("0.0.0.0");
    EXPECT_FALSE(a->SendMethod(Method("/x", 1).get()));
    b.reset();
    EXPECT_THAT(OSCOpenGroups(), IsEmpty());
    // Once `b` is gone as well, no groups or sockets remain on 7000.
    EXPECT_TRUE(Net.BoundTo(7000).empty());
}

TEST_F(OSCServerTest, FinalizingClosesEverySocket) {
    auto u = NewUdp();
    u->SetUDP(8000, 9000, "10.0.0.5");
    auto m = NewMCast();
    m->SetMCastGroup("239.255.0.1");
    m->SetPort(7000);
    // The UDP transport has one socket. The multicast transport has two, a sender and a receiver,
    // for 3 in all.
    EXPECT_EQ(Net.BoundTo(8000).size() + Net.BoundTo(7000).size(), 3u);
    // Closes all the sockets while the transports still exist.
    FinalizeOSCServers();
    EXPECT_TRUE(Net.BoundTo(8000).empty());
    EXPECT_TRUE(Net.BoundTo(7000).empty());
    EXPECT_FALSE(u->SendMethod(Method("/x", 1).get()));
    EXPECT_FALSE(m->SendMethod(Method("/x", 1).get()));
    // After finalization, binding again throws.
    EXPECT_THROW(u->SetUDP(8001, 9000, "10.0.0.5"), foundation::Exception);
    u.reset(); // transports that outlive the sockets go quietly
    m.reset();
}

// ---- USB

namespace {

using testsupport::TTestUSBDev;

class OSCServerUSBTest : public OSCServerTest {
protected:
    OSCServerUSBTest() {
        devices::InstallUSB();
        // The test device's open must succeed, and its class must be registered before any arrival
        // is announced.
        TTestUSBDev::OpensOK = true;
        devices::TUSBHandler::RegisterUSBDeviceClass(devices::USBDeviceClassOf<TTestUSBDev>());
    }
    ~OSCServerUSBTest() override { devices::FinalizeUSB(); }

    static TTestUSBDev* Device(const std::string& Serial) {
        // Looks the device up by serial number and casts it to the test class, which gives access
        // to its writes and feed.
        return static_cast<TTestUSBDev*>(devices::TUSBHandler::getUSBDevicesSN(Serial));
    }
    static IPtr<IOSCServer_USB> NewUsb() { return Supports<IOSCServer_USB>(CreateOSCServer_USB(nullptr)); }

    devices::TUSBHandler Handler;
};

TBytes Join(std::initializer_list<TBytes> Parts) {
    // Concatenates the parts in order.
    TBytes out;
    for (const auto& p : Parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST_F(OSCServerUSBTest, FramesGoOutAndComeInAcrossPartialReadsAndGarbage) {
    Handler.DeviceArrived(0x1234, 1, "SN1");
    auto t = NewUsb();
    // No serial number has been set, so no device is attached.
    EXPECT_FALSE(t->SendMethod(Method("/x", 1).get())); // no device yet
    // Attaching by serial number picks up the VID and PID of the device that arrived earlier.
    t->SetSerialNumber("SN1");
    EXPECT_EQ(t->GetVID(), 0x1234);
    EXPECT_EQ(t->GetPID(), 1);
    EXPECT_EQ(t->GetUART_BaudRate(), 0u); // not an FTDI serial device
    auto* dev = Device("SN1");
    auto m = Method("/x", 1);
    EXPECT_TRUE(t->SendMethod(m.get()));
    ASSERT_EQ(dev->Writes.size(), 1u);
    // One send writes one frame: the OSC bytes passed through `SerialEncode`.
    EXPECT_EQ(dev->Writes[0], SerialEncode(m->AsOSCBytes()));

    auto r = Logger("usb", {"/x"});
    t->AddReceiver(r.get());
    const TBytes f2 = SerialEncode(Method("/x", 2)->AsOSCBytes()),
                 f3 = SerialEncode(Method("/x", 3)->AsOSCBytes());
    const TBytes stream = Join({{0x41, 0x5C}, f2, {0x23, 0x5C}, f3}); // garbage, an empty frame, two frames
    // Cuts the stream inside f3. The last f3.size() / 2 bytes are held back, so f3.size() -
    // f3.size() / 2 of its bytes arrive with the first feed. For example, a 21-byte f3 would
    // arrive as 11 bytes now and 10 later.
    const size_t half = stream.size() - f3.size() / 2;
    dev->Feed(TBytes(stream.begin(), stream.begin() + long(half)));
    // The garbage and the empty frame are skipped. f2 is dispatched inside `Feed`, and the start
    // of f3 waits.
    EXPECT_THAT(Log, ElementsAre("usb:/x 2"));
    EXPECT_EQ(dev->PendingBytes(), f3.size() - f3.size() / 2);
    dev->Feed(TBytes(stream.begin() + long(half), stream.end()));
    EXPECT_THAT(Log, ElementsAre("usb:/x 2", "usb:/x 3"));
    EXPECT_EQ(dev->PendingBytes(), 0u);
    t->RemoveReceiver(r.get());
}

TEST_F(OSCServerUSBTest, AReplugReattachesAndADestroyedTransportGetsNothing) {
    Handler.DeviceArrived(0x1234, 1, "SN1");
    auto t = NewUsb();
    t->SetSerialNumber("SN1");
    auto r = Logger("usb", {"/x"});
    t->AddReceiver(r.get());
    const TBytes f = SerialEncode(Method("/x", 4)->AsOSCBytes());

    Handler.DeviceRemoved(0x1234, 1, "SN1");
    // Removal detaches the device, so the VID reads 0 and sends fail.
    EXPECT_EQ(t->GetVID(), 0);
    EXPECT_FALSE(t->SendMethod(Method("/x", 1).get()));
    Handler.DeviceArrived(0x1234, 1, "SN1"); // a new device object
    // The transport attaches to the new device object for the same serial number.
    EXPECT_EQ(t->GetVID(), 0x1234);
    Device("SN1")->Feed(f);
    EXPECT_THAT(Log, ElementsAre("usb:/x 4"));
    EXPECT_TRUE(t->SendMethod(Method("/x", 1).get()));
    EXPECT_EQ(Device("SN1")->Writes.size(), 1u);

    // Another serial number lets go of this device; a destroyed transport is never called again.
    t->SetSerialNumber("SN2");
    // A different serial number detaches this device, so it has no reader.
    EXPECT_FALSE(Device("SN1")->OnReadData());
    t->SetSerialNumber("SN1");
    t->RemoveReceiver(r.get());
    t.reset();
    EXPECT_FALSE(Device("SN1")->OnReadData());
    // Once the transport is destroyed, neither this feed nor a replug reaches it, and the log
    // stays at one entry.
    Device("SN1")->Feed(f);
    Handler.DeviceRemoved(0x1234, 1, "SN1");
    Handler.DeviceArrived(0x1234, 1, "SN1");
    EXPECT_THAT(Log, ElementsAre("usb:/x 4"));
}

TEST_F(OSCServerUSBTest, ACallbackMayDropTheLastReferenceDuringARead) {
    Handler.DeviceArrived(0x1234, 1, "SN1");
    auto t = NewUsb();
    t->SetSerialNumber("SN1");
    int heard = 0;
    auto r = CreateOSCMethodReceiverDefault();
    r->AddOSCMethod(TOSCMethodFootprint{"/x", "f"}, [&](IOSCServer*, IOSCMethod*) {
        ++heard;
        t.reset();
    });
    t->AddReceiver(r.get());
    const TBytes f = SerialEncode(Method("/x", 1)->AsOSCBytes());
    // Both frames arrive in one feed. The second is still dispatched, even though the first
    // callback dropped the last reference.
    Device("SN1")->Feed(Join({f, f}));
    Loop.ProcessMessages(); // the transport goes once the read is over
    EXPECT_EQ(heard, 2);
    // After the transport is gone, the device has no reader, and a further feed is heard by no
    // one.
    EXPECT_FALSE(Device("SN1")->OnReadData());
    Device("SN1")->Feed(f);
    EXPECT_EQ(heard, 2);
}

TEST_F(OSCServerUSBTest, AnFTDIDeviceCarriesFramesBothWaysAndTakesItsBaudRate) {
    std::map<std::string, platform::testing::TFakeFTDevice> chips;
    chips["FT1"];
    // The fake chip table has to exist before D2XX is installed and the device arrives.
    platform::testing::InstallFakeD2XX(&chips);
    devices::InstallD2XX();
    Handler.DeviceArrived(0x0403, 0x6001, "FT1");
    auto t = NewUsb();
    t->SetSerialNumber("FT1");
    EXPECT_EQ(t->GetVID(), 0x0403);
    // The chip opens at 500000 baud.
    EXPECT_EQ(t->GetUART_BaudRate(), 500000u);
    t->SetUART_BaudRate(250000);
    EXPECT_EQ(t->GetUART_BaudRate(), 250000u);
    // The new rate reaches the chip itself.
    EXPECT_EQ(chips["FT1"].Baud, 250000u);

    auto m = Method("/x", 6);
    EXPECT_TRUE(t->SendMethod(m.get()));
    ASSERT_FALSE(chips["FT1"].Writes.empty());
    EXPECT_EQ(chips["FT1"].Writes.back(), SerialEncode(m->AsOSCBytes()));

    auto r = Logger("ft", {"/x"});
    t->AddReceiver(r.get());
    // Two bytes of garbage come before the frame and are skipped.
    chips["FT1"].RxQueue = Join({{0x00, 0x41}, SerialEncode(Method("/x", 7)->AsOSCBytes())});
    Loop.Advance(2); // the driver's polling timer reads the chip
    EXPECT_THAT(Log, ElementsAre("ft:/x 7"));
    t->RemoveReceiver(r.get());
    t.reset();
    devices::FinalizeUSB(); // the device closes while the fake library still exists
    devices::FinalizeD2XX();
    platform::testing::InstallFakeD2XX(nullptr);
}
