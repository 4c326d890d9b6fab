/*
 * Tests a message bus that calls handlers registered per message-type GUID, each with an owner and
 * a data pointer. NotifyMsg walks a type's handlers newest first and skips those whose owner is
 * the sender. It passes the parameter pointers through, so a handler can write results back to the
 * sender. The fixture installs the server, makes a fresh bus and three owners, and unregisters
 * those owners in TearDown, so the bus is empty when it is destroyed. The tests cover what happens
 * when handlers notify, unregister or register during delivery, or throw. A bus destroyed while
 * handlers are still registered reports them through the platform exception handler.
 */
#include "foundation/IoC.MsgServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ErrorBoundary.h"

using namespace foundation;

namespace {

// The report in the destruction test prints msgB as {12345678-0000-0002-...}: the three arguments
// fill the first three GUID fields.
constexpr TGUID msgA = MsgType(0x12345678, 0, 1);
constexpr TGUID msgB = MsgType(0x12345678, 0, 2);

// A plain object to act as owner. Its class name appears in the leftover-handler report.
class TSubscriber : public TIaAObject {};

// Owners are plain objects; the fixture records who was called, in order.
class MsgBus : public ::testing::Test {
protected:
    void SetUp() override {
        InstallMsgServer();
        bus = NewMsgServer();
        for (auto& o : owners)
            o = IPtr<IIaAObject>(Make<TSubscriber>());
    }
    // A test that has reset `bus` is skipped here.
    void TearDown() override {
        for (auto& o : owners)
            if (bus) bus->UnregisterMsgOwner(o.get());
    }
    IInterface* Owner(int i) { return owners[i].get(); }
    // Each call appends `name`, so `calls` spells out the order of delivery.
    TMsgHandler Record(const std::string& name) {
        return [this, name](IMsgServer*, const TGUID&, void*, const TMsgParams&) { calls += name; };
    }

    IPtr<IMsgServer> bus;
    IPtr<IIaAObject> owners[3];
    std::string calls;
};

} // namespace

// Handlers run newest first: C, B, then A. With Owner(0) as sender, A is skipped, giving "CB". C's
// write to params[1] reaches the caller's `allowed`. With no sender, all three run: "CBA".
TEST_F(MsgBus, NewestFirstSenderSkippedArgumentsPassed) {
    int custom = 0;
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bus->RegisterMsgHandler(msgA, Record("B"), Owner(1), nullptr);
    bus->RegisterMsgHandler(
        msgA,
        [&](IMsgServer* server, const TGUID& type, void* data, const TMsgParams& params) {
            calls += "C";
            EXPECT_EQ(server, bus.get());
            EXPECT_EQ(type, msgA);
            EXPECT_EQ(data, &custom);
            ASSERT_EQ(params.size(), 2u);
            *static_cast<bool*>(params[1]) = false; // a veto written back to the sender
        },
        Owner(2), &custom);
    bool allowed = true;
    IInterface* sender = Owner(0);
    bus->NotifyMsg(sender, msgA, {&sender, &allowed});
    EXPECT_EQ(calls, "CB");
    EXPECT_FALSE(allowed);
    calls.clear();
    bus->NotifyMsg(nullptr, msgA, {nullptr, &allowed});
    EXPECT_EQ(calls, "CBA");
}

// A type with no handlers does nothing. Between BeginUpdate and EndUpdate the message is dropped,
// and only the later send reaches A.
TEST_F(MsgBus, UnknownTypeAndSuspensionDoNothing) {
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bus->NotifyMsg(nullptr, msgB, {});
    bus->BeginUpdate();
    EXPECT_TRUE(bus->IsUpdating());
    bus->NotifyMsg(nullptr, msgA, {});
    bus->EndUpdate();
    EXPECT_EQ(calls, "") << "messages while suspended are lost, not replayed";
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "A");
}

// Registering the same owner and type twice keeps both entries.
TEST_F(MsgBus, DuplicatesAreCalledTwice) {
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "AA");
}

// N sends again from inside its own call. The inner walk reaches A but not N, then the outer walk
// reaches A: "NAA", with depth 1.
TEST_F(MsgBus, NestedDeliveryDoesNotReenterTheHandler) {
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    int depth = 0;
    bus->RegisterMsgHandler(
        msgA,
        [&](IMsgServer* s, const TGUID&, void*, const TMsgParams&) {
            calls += "N";
            if (++depth < 5) s->NotifyMsg(nullptr, msgA, {});
        },
        Owner(1), nullptr);
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "NAA") << "inner delivery reaches A but not N again";
    EXPECT_EQ(depth, 1);
}

// W runs first and withdraws Owner(0), which removes A before the walk reaches it and also removes
// b under msgB.
TEST_F(MsgBus, WithdrawingAnotherDuringDelivery) {
    bus->RegisterMsgHandler(msgB, Record("b"), Owner(0), nullptr);
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bus->RegisterMsgHandler(
        msgA,
        [&](IMsgServer* s, const TGUID&, void*, const TMsgParams&) {
            calls += "W";
            s->UnregisterMsgOwner(Owner(0));
        },
        Owner(1), nullptr);
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "W");
    bus->UnregisterMsgOwner(Owner(1));
    // Every type is gone now: the bus can be destroyed without complaint.
    EXPECT_NO_THROW(bus.reset());
}

// S withdraws itself and adds L. The walk in progress still reaches A but not L, and the next send
// runs L (the newest) then A.
TEST_F(MsgBus, WithdrawingItselfDuringDeliveryAndRegisteringDuringDelivery) {
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bus->RegisterMsgHandler(
        msgA,
        [&](IMsgServer* s, const TGUID&, void*, const TMsgParams&) {
            calls += "S";
            s->UnregisterMsgOwner(Owner(1));
            s->RegisterMsgHandler(msgA, Record("L"), Owner(2), nullptr);
        },
        Owner(1), nullptr);
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "SA") << "the registration added meanwhile is not part of the walk";
    calls.clear();
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "LA");
}

// The exception leaves NotifyMsg. A's removal before the throw stands. The second send runs F
// again, which shows the bus's delivery state was restored after the throw.
TEST_F(MsgBus, HandlerErrorReachesPublisherAndCountersRecover) {
    bus->RegisterMsgHandler(msgA, Record("A"), Owner(0), nullptr);
    bool fail = true;
    bus->RegisterMsgHandler(
        msgA,
        [&](IMsgServer* s, const TGUID&, void*, const TMsgParams&) {
            calls += "F";
            if (fail) {
                s->UnregisterMsgOwner(Owner(0));
                throw Exception("boom");
            }
        },
        Owner(1), nullptr);
    EXPECT_THROW(bus->NotifyMsg(nullptr, msgA, {}), Exception);
    EXPECT_EQ(calls, "F");
    fail = false;
    calls.clear();
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "F") << "the handler runs again; the withdrawn one is gone";
}

// Three lists of lengths 2, 2 and 1 are refused before anything is registered: neither type
// reaches a handler afterwards.
TEST_F(MsgBus, RegisterMsgHandlersChecksLengths) {
    try {
        bus->RegisterMsgHandlers({msgA, msgB}, {Record("1"), Record("2")}, Owner(0), {nullptr});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Length of parameters for register handlers is invalid.");
    }
    bus->NotifyMsg(nullptr, msgA, {});
    bus->NotifyMsg(nullptr, msgB, {});
    EXPECT_EQ(calls, "");
    bus->RegisterMsgHandlers({msgA, msgB}, {Record("1"), Record("2")}, Owner(0), {nullptr, nullptr});
    bus->NotifyMsg(nullptr, msgB, {});
    EXPECT_EQ(calls, "2");
    // Owner(2) has no registrations, so this changes nothing, and msgA still reaches "1".
    bus->UnregisterMsgOwner(Owner(2)); // no registrations: nothing changes
    bus->NotifyMsg(nullptr, msgA, {});
    EXPECT_EQ(calls, "21");
}

// The last release comes from an IPtr's destructor: the check must report, not unwind out of it.
TEST_F(MsgBus, DestroyingWithRegistrationsLeftReportsOwnerAndTypeAndFreesTheBus) {
    // The handler collects what the bus reports during destruction, without letting it leave the
    // IPtr destructor.
    std::vector<std::string> errors;
    platform::SetExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const EMsgServer& m) {
            errors.push_back(m.what());
        } catch (...) {
            errors.push_back("other");
        }
    });
    // Only the msgB handler's lambda keeps `alive` after the reset, so `watch` expiring proves
    // that the registrations were destroyed.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bus->RegisterMsgHandler(
        msgB, [alive](IMsgServer*, const TGUID&, void*, const TMsgParams&) {}, Owner(0), nullptr);
    bus->RegisterMsgHandler(msgA, Record("y"), Owner(1), nullptr);
    alive.reset();
    bus.reset();
    // Clears the handler so that later tests are not affected.
    platform::SetExceptionHandler(nullptr);
    // Two handlers remain. The report names the first registered one: owner class TSubscriber and
    // type msgB.
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Not all handlers have been removed. Number of remaining handlers=2.\n\r"
                          "Class Name of the first handler: TSubscriber\r\n"
                          "GUID: {12345678-0000-0002-0000-000000000000}"});
    EXPECT_TRUE(watch.expired()) << "the bus and its registrations are freed";
}

TEST(MsgGroups, ReserveAndRelease) {
    InstallMsgServer();
    // The manager is a single instance: two calls return the same pointer.
    IMsgGroupManager* m = MsgGroupManager();
    EXPECT_EQ(m, MsgGroupManager());
    // A negative group number is accepted. Reserving it twice, or releasing it twice, raises
    // EMsgGroup.
    m->RegisterGroup(-7);
    try {
        m->RegisterGroup(-7);
        FAIL();
    } catch (const EMsgGroup& e) {
        EXPECT_STREQ(e.what(), "The messages group -7 is already reserved.");
    }
    m->UnregisterGroup(-7);
    try {
        m->UnregisterGroup(-7);
        FAIL();
    } catch (const EMsgGroup& e) {
        EXPECT_STREQ(e.what(), "The messages group -7 is not reserved!");
    }
}

TEST(MsgTypes, GuidLayout) {
    EXPECT_EQ(msgDevConnectionChanged, "{D19B6262-0000-0001-0000-000000000000}"_guid);
    EXPECT_EQ(msgPinNameChanged, "{00000000-0001-0000-0000-000000000000}"_guid);
}
