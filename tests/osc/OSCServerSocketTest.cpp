// The UDP transport on real loopback sockets: two devices on one local port, told apart by their
// addresses (127.0.0.2 and 127.0.0.3), and a third sender that nobody registered.
#include "osc/OSC.Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "osc/OSC.Method.h"
#include "osc/OSC.ServerList.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/osc/OSCPeer.h"
#include "tests/support/WaitFor.h"

using namespace osc;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testsupport::TRawPeer;
using testsupport::WaitFor;

namespace {

class OSCServerSocketTest : public ::testing::Test {
protected:
    OSCServerSocketTest() {
        platform::posix::InstallPosixUdp();
        InstallOSCMethods();
        InstallOSCServerList();
        InstallOSCServers();
    }
    ~OSCServerSocketTest() override {
        FinalizeOSCServers();
        FinalizeOSCServerList();
    }
    // Posted datagrams run (the transports dispatch them as they arrive) while virtual time moves.
    bool Until(const std::function<bool()>& Done) {
        return WaitFor([&] {
            Loop.Advance(5);
            return Done();
        });
    }
    platform::testing::TVirtualLoop Loop;
};

IPtr<IOSCMethod> FloatMethod(const std::string& Address, float Value) {
    auto m = CreateOSCMethod();
    m->FromFootprint({Address, "f"});
    m->getParameters(0)->SetAsFloat(Value);
    return m;
}

} // namespace

TEST_F(OSCServerSocketTest, TwoDevicesOnOneLocalPortAreToldApartByAddress) {
    TRawPeer p2("127.0.0.2"), p3("127.0.0.3"), stranger("127.0.0.4");
    const uint16_t lport = testsupport::FreeUdpPort();
    std::vector<std::string> log;
    auto receiver = CreateOSCMethodReceiverDefault();
    receiver->AddOSCMethod(TOSCMethodFootprint{"/x", "f"}, [&](IOSCServer* s, IOSCMethod* m) {
        log.push_back(Supports<IOSCServer_UDP>(s)->GetIPAddr() + " " +
                      std::to_string(int(m->getParameters(0)->GetAsFloat())));
    });
    auto a = Supports<IOSCServer_UDP>(CreateOSCServer_UDP(nullptr));
    auto b = Supports<IOSCServer_UDP>(CreateOSCServer_UDP(nullptr));
    // The foreign port first: the announcement goes to the one known before the call.
    a->SetFPort(p2.Port());
    b->SetFPort(p3.Port());
    a->SetUDP(lport, p2.Port(), "127.0.0.2");
    b->SetUDP(lport, p3.Port(), "127.0.0.3");
    a->AddReceiver(receiver.get());
    b->AddReceiver(receiver.get());
    EXPECT_THAT(OSCOpenPorts(), ElementsAre(lport));

    // Each device was told where to answer, from the shared port.
    for (TRawPeer* p : {&p2, &p3}) {
        auto d = p->Receive();
        ASSERT_TRUE(d) << "no /osc/fport";
        EXPECT_EQ(d->FromPort, lport);
        auto fport = CreateOSCMethod();
        fport->FromOSCBytes(d->Data, true);
        EXPECT_EQ(fport->GetOSCMethodAddress(), "/osc/fport");
        EXPECT_EQ(fport->getParameters(0)->GetAsInt(), lport);
    }

    stranger.Send(lport, FloatMethod("/x", 9)->AsOSCBytes());
    p2.Send(lport, FloatMethod("/x", 2)->AsOSCBytes());
    p3.Send(lport, FloatMethod("/x", 3)->AsOSCBytes());
    ASSERT_TRUE(Until([&] { return log.size() >= 2; }));
    testsupport::Pump(50);
    Loop.Advance(5);
    EXPECT_THAT(log, UnorderedElementsAre("127.0.0.2 2", "127.0.0.3 3"));

    EXPECT_TRUE(b->SendMethod(FloatMethod("/y", 1).get()));
    auto d = p3.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Data, FloatMethod("/y", 1)->AsOSCBytes());
    a->RemoveReceiver(receiver.get());
    b->RemoveReceiver(receiver.get());
}
