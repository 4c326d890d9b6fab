/*
 * Drives the OSC device against a scripted transport on a virtual loop, with no network.
 * TPlayedDevice plays the device side by hooking the scripted server's Script. It answers
 * renegotiations, acknowledges numbered bundles and answers password and option requests, unless a
 * test silences it or holds its answers. The fixture wires device, medium interface, server and a
 * bus listener, and replaces the global message, question and progress hooks, then resets them in
 * its destructor. Tests check the texts and virtual-time stamps the server recorded, and
 * OSCTransferTest builds update images and fakes a reboot with a timer that calls DeviceSeen.
 */
#include "apps/common/Parts.h"
#include "devices/QV.OSCDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DestWriter.h"
#include "tests/support/RecordingProgress.h"
#include "tests/support/ScriptedOSCServer.h"
#include "uiseams/Dialogs.h"

using namespace devices;
using foundation::Make;
using foundation::TMsgParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TDestImage;
using testsupport::TRecordingProgress;
using testsupport::TScriptedMediaIntf;
using testsupport::TScriptedOSCServer;

namespace {

// Only re-exports the protected DoSendUpdate and the constructors, so transfers can be run
// directly with an image stream.
class TTestOSCDevice : public TOSCDevice {
public:
    using TOSCDevice::DoSendUpdate;
    using TOSCDevice::TOSCDevice;
};

// Fills the parameters by index, all integers first and then the booleans, so the footprint must
// list its integer parameters before its boolean ones.
IPtr<IOSCMethod> Method(const osc::TOSCMethodFootprint& F, std::vector<int32_t> Ints = {},
                        std::vector<bool> Bools = {}) {
    IPtr<IOSCMethod> m = osc::CreateOSCMethod();
    m->FromFootprint(F);
    int32_t i = 0;
    for (int32_t v : Ints)
        m->getParameters(i++)->SetAsInt(v);
    for (bool b : Bools)
        m->getParameters(i++)->SetAsBool(b);
    return m;
}

// The flow's text form lists these four in this order, so Flow(0, 0, true, true) is sent as
// "/osc/flow 0 0 T T".
IPtr<IOSCMethod> Flow(int32_t Current, int32_t Expected, bool Renegotiate, bool Answer) {
    return Method(oscfp::Flow, {Current, Expected}, {Renegotiate, Answer});
}

// The device's side of the conversation, as far as these tests need it: answers renegotiations
// and acknowledges each reliable bundle, unless told to stay silent or to hold its answers.
struct TPlayedDevice {
    TScriptedOSCServer* Server = nullptr;
    // Number of unbundled renegotiations to drop before the next one is answered.
    int IgnoreRenegotiations = 0;
    // Silent drops everything, yet Also still sees every packet.
    bool Silent = false;
    // When set, reliable bundles are still taken in order, but tests send the acknowledgements
    // themselves through Ack.
    bool HoldAcks = false;
    // Hex 0x25 is 37, the options the device reports.
    int32_t Options = 0x25;
    int32_t PassFlags = 3;
    int32_t Expected = 1;             // the packet the device expects next
    std::vector<std::string> Methods; // every method of the reliable bundles it took, in order
    std::function<void(const TScriptedOSCServer::TSent&)> Also;

    void Attach(TScriptedOSCServer* S) {
        Server = S;
        // Replaces any earlier Script, so every packet the device sends goes through Play.
        S->Script = [this](const TScriptedOSCServer::TSent& Sent) { Play(Sent); };
    }
    // An acknowledgement names the next packet number the device wants: Ack(3) covers packets 1
    // and 2.
    void Ack(int32_t AExpected) { Server->Reply({Flow(0, AExpected, false, false)}); }

    void Play(const TScriptedOSCServer::TSent& Sent) {
        // Also runs before the silence check, so a test can watch or change the conversation even
        // while the device says nothing.
        if (Also) Also(Sent);
        if (Silent || Sent.Methods.empty()) return;
        const std::string& first = Sent.Texts.front();
        if (!Sent.Bundle && first == "/osc/flow 0 0 T T") {
            if (IgnoreRenegotiations > 0) {
                --IgnoreRenegotiations;
                return;
            }
            // Renegotiation restarts numbering, so the first reliable bundle after it must be
            // number 1.
            Expected = 1;
            Server->Reply({Flow(0, 1, true, false)});
        } else if (Sent.Bundle && first.rfind("/osc/flow ", 0) == 0) {
            // The first integer of the leading flow is the packet number.
            const int32_t n = Sent.Methods.front()->getParameters(0)->GetAsInt();
            // Only the expected packet is recorded, so a resent copy is not recorded twice. It is
            // still acknowledged with the current Expected: if packet 2 is resent while Expected
            // is 3, the reply is Ack(3).
            if (n == Expected) {
                ++Expected;
                for (size_t i = 1; i < Sent.Texts.size(); ++i)
                    Methods.push_back(Sent.Texts[i]);
            }
            if (!HoldAcks) Ack(Expected);
        } else if (first == "/osc/passGet") {
            // PassSet carries 0 and the password flags, which become GetPasswordFlags on the
            // device.
            Server->Reply({Method(oscfp::PassSet, {0, PassFlags})});
        } else if (first == "/osc/getOptions") {
            Server->Reply({Method(oscfp::SetOptions, {Options})});
        }
    }
};

// Records the name of each of five device and name messages, in arrival order.
class TBusListener : public foundation::TIaAObject {
public:
    std::vector<std::string> Heard;
    void Listen(IMsgServer* Bus) {
        const std::map<std::string, TGUID> types = {
            {"ConnectionChanged", foundation::msgDevConnectionChanged},
            {"StateChanged", foundation::msgDevStateChanged},
            {"OptionsChanged", foundation::msgDevOptionsChanged},
            {"PasswordFlagsChanged", foundation::msgDevPasswordFlagsChanged},
            {"NameChanged", foundation::msgNameChanged},
        };
        // Handlers are registered with Identity() as owner, so the fixture destructor can remove
        // them all by owner before the listener is released.
        for (const auto& [name, type] : types)
            Bus->RegisterMsgHandler(
                type,
                [this, name](IMsgServer*, const TGUID&, void*, const TMsgParams&) { Heard.push_back(name); },
                Identity(), nullptr);
    }
};

// The progress manager is global because the lambda handed to ui::GetProgressManager captures
// nothing.
IPtr<ui::IProgressManager> gProgress;

class OSCDeviceTest : public ::testing::Test {
protected:
    OSCDeviceTest() {
        Modules.Start({apps::parts::MsgServer(), apps::parts::OSCMethods(), apps::parts::DeviceTypes()});
        // Messages are swallowed; OSCDeviceTest never checks them.
        platform::ShowMessage = [](const std::string&) {};
        platform::SetExceptionHandler(
            [this](std::exception_ptr E) { Errors.push_back(platform::ExceptionText(E)); });
        Progress = Make<TRecordingProgress>();
        gProgress = IPtr<ui::IProgressManager>(Progress);
        ui::GetProgressManager = [] { return gProgress; };
        // Every question is recorded and answered with Answer, which is false unless a test
        // changes it.
        ui::AskYesNo = [this](const std::string& Text) {
            Questions.push_back(Text);
            return Answer;
        };

        Bus = foundation::NewMsgServer();
        TDevInfo info;
        info.DevType = 5;
        info.Name = "PX-Test";
        info.VAppCurrent = "4.1.2";
        Receiver = osc::CreateOSCMethodReceiverDefault();
        // Dev is a raw pointer for direct calls; Ref holds the reference that keeps it alive.
        Dev = Make<TTestOSCDevice>(nullptr, info, Bus, Receiver, [] { return osc::CreateOSCMethod(); });
        Ref = IPtr<IDevice>(Dev);
        Server = Make<TScriptedOSCServer>();
        ServerRef = IPtr<osc::IOSCServer>(Server);
        Intf = Make<TScriptedMediaIntf>(Dev, "Ethernet", ServerRef);
        Dev->AddHwIntf(Intf);
        // Attached before any connection, so the first packet already reaches the played device.
        Device.Attach(Server);
        Listener = Make<TBusListener>();
        ListenerRef = IPtr<foundation::IInterface>(Listener->Identity());
        Listener->Listen(Bus.get());
        // Gives the device versions and memory state 0 before each test, then clears Heard so
        // tests see only their own bus messages.
        Dev->RefreshFromNetwork({{"dev_ver", "0.9.35"}, {"app_ver", "4.1.2"}, {"mem_state", "0"}});
        Listener->Heard.clear();
    }
    ~OSCDeviceTest() override {
        // Ref is released here while Server, the bus and the listener still exist, so whatever the
        // device sends or publishes as it goes still has somewhere to go.
        Server->Script = nullptr; // it may refer to a test's locals
        Ref.reset();
        // Handlers are removed before the listener reference is dropped, so the bus holds no
        // handler of a released object.
        Bus->UnregisterMsgOwner(Listener->Identity());
        ListenerRef.reset();
        ServerRef.reset();
        Bus.reset();
        gProgress.reset();
        ui::AskYesNo = nullptr;
        platform::SetExceptionHandler(nullptr);
        Modules.Finalize();
        // Errors is checked last, so exceptions raised during teardown also fail the test.
        EXPECT_THAT(Errors, IsEmpty());
    }

    // The loop is run once after Connect so the password and option answers arrive. Sent and Heard
    // are then cleared, so tests see only what follows the connection.
    void ConnectNow() {
        ASSERT_TRUE(Dev->Connect());
        Loop.ProcessMessages();
        Server->Sent.clear();
        Listener->Heard.clear();
    }
    // A bundle reads as its methods joined with " | ", as in "/osc/flow 1 0 F T |
    // /osc/disconnect".
    std::vector<std::string> Texts() const {
        std::vector<std::string> r;
        for (const auto& s : Server->Sent)
            r.push_back(s.Text());
        return r;
    }
    // Runs the loop in place until the condition holds; virtual time jumps to each due timer.
    void RunUntil(const std::function<bool()>& Done) {
        // The iteration cap keeps a condition that never holds from hanging the test; the
        // assertion then fails.
        for (int i = 0; i < 100000 && !Done(); ++i)
            platform::HandleMessage();
        ASSERT_TRUE(Done());
    }

    platform::testing::TVirtualLoop Loop;
    apps::TModuleSet Modules;
    std::vector<std::string> Errors, Questions;
    bool Answer = false;
    TRecordingProgress* Progress = nullptr;
    IPtr<IMsgServer> Bus;
    IPtr<IOSCMethodReceiverDefault> Receiver;
    TTestOSCDevice* Dev = nullptr;
    IPtr<IDevice> Ref;
    TScriptedOSCServer* Server = nullptr;
    IPtr<osc::IOSCServer> ServerRef;
    TScriptedMediaIntf* Intf = nullptr;
    TPlayedDevice Device;
    TBusListener* Listener = nullptr;
    IPtr<foundation::IInterface> ListenerRef;
};

// Gives n minus one gaps for n packets, each the virtual-time difference between neighbours.
std::vector<int64_t> Gaps(const std::vector<TScriptedOSCServer::TSent>& Sent) {
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < Sent.size(); ++i)
        gaps.push_back(Sent[i].At - Sent[i - 1].At);
    return gaps;
}

} // namespace

// ---- Connection

TEST_F(OSCDeviceTest, ConnectAnnouncesThePortRenegotiatesAndAsksForPasswordAndOptions) {
    // With PoseAsUdp the device opens by announcing a port, here 9123.
    // RenegotiationAnsweredOnTheThirdTry leaves it unset and sends none.
    Server->PoseAsUdp = true;
    ASSERT_TRUE(Dev->Connect());
    Loop.ProcessMessages();
    EXPECT_THAT(Texts(),
                ElementsAre("/osc/fport 9123", "/osc/flow 0 0 T T", "/osc/passGet", "/osc/getOptions"));
    EXPECT_TRUE(Dev->IsConnected());
    // These are TPlayedDevice's defaults, 0x25 and 3.
    EXPECT_EQ(Dev->GetOptions(), 0x25u);
    EXPECT_EQ(Dev->GetPasswordFlags(), 3u);
    EXPECT_THAT(Listener->Heard, ::testing::UnorderedElementsAre("ConnectionChanged", "PasswordFlagsChanged",
                                                                 "OptionsChanged"));

    // Options from the device are stored and published, never sent back; the transport is open
    // again afterwards.
    Server->Sent.clear();
    // Options set by the device arrive as a SetOptions reply.
    Server->Reply({Method(oscfp::SetOptions, {7})});
    Loop.ProcessMessages();
    EXPECT_EQ(Dev->GetOptions(), 7u);
    EXPECT_THAT(Texts(), IsEmpty());
    EXPECT_TRUE(Server->GetAllowTx());
    // Set here, they go to the device.
    Dev->SetOptions(9);
    EXPECT_THAT(Texts(), ElementsAre("/osc/setOptions 9"));
}

// A silent device gets six renegotiations. With five gaps of at most 1100 each, Connect returns
// within 6 × 1100 virtual milliseconds.
TEST_F(OSCDeviceTest, RenegotiationTriesSixTimesASecondApartThenConnectFailsWithNothingChanged) {
    Server->PoseAsUdp = true;
    Device.Silent = true;
    const auto before = Dev->State();
    const int64_t start = Loop.Now();
    // Connect runs the loop itself: virtual time moves on during the call.
    EXPECT_FALSE(Dev->Connect());
    auto flows = Server->SentTo("/osc/flow");
    ASSERT_EQ(flows.size(), 6u);
    EXPECT_EQ(Server->Sent.front().Text(), "/osc/fport 9123");
    for (const auto& f : flows)
        EXPECT_EQ(f.Text(), "/osc/flow 0 0 T T");
    for (int64_t gap : Gaps(flows))
        EXPECT_TRUE(gap >= 1000 && gap < 1100) << gap;
    EXPECT_LT(Loop.Now() - start, 6 * 1100);
    // A failed attempt leaves the state unchanged, sends no password request and publishes
    // nothing.
    EXPECT_EQ(Dev->State(), before);
    EXPECT_THAT(Server->SentTo("/osc/passGet"), IsEmpty());
    EXPECT_THAT(Listener->Heard, IsEmpty());
}

TEST_F(OSCDeviceTest, RenegotiationAnsweredOnTheThirdTryConnects) {
    Device.IgnoreRenegotiations = 2;
    EXPECT_TRUE(Dev->Connect());
    EXPECT_EQ(Server->SentTo("/osc/flow").size(), 3u);
    EXPECT_TRUE(Dev->IsConnected());
}

TEST_F(OSCDeviceTest, DisconnectIsAcknowledged) {
    ConnectNow();
    Dev->Disconnect();
    // Disconnect goes as reliable packet 1 with the answer flag set, and the played device
    // acknowledges it, so nothing stays in flight.
    EXPECT_THAT(Texts(), ElementsAre("/osc/flow 1 0 F T | /osc/disconnect"));
    EXPECT_FALSE(Dev->IsConnected());
    EXPECT_FALSE(Dev->IsSendingReliableData());
}

// ---- The acknowledged channel

TEST_F(OSCDeviceTest, OnePacketInFlightNumberedFromOneAfterRenegotiation) {
    ConnectNow();
    // Holding acknowledgements lets the test decide when each packet is answered.
    Device.HoldAcks = true;
    std::vector<std::string> delivered;
    auto osc = Supports<IOSCDevice>(Ref.get());
    osc->SendReliableMethods({Method(oscfp::SetOptions, {1})}, [&](auto&) { delivered.push_back("a"); });
    osc->SendReliableMethods({Method(oscfp::SetOptions, {2}), Method(oscfp::PassGet)},
                             [&](auto&) { delivered.push_back("b"); });
    // Half a second on, only the first packet is on the wire: the second waits for the first's
    // acknowledgement.
    Loop.Advance(500);
    EXPECT_THAT(Texts(), ElementsAre("/osc/flow 1 0 F T | /osc/setOptions 1"));
    // Ack(2) delivers "a" and releases the second bundle as packet 2.
    Device.Ack(2);
    Loop.ProcessMessages();
    EXPECT_THAT(Texts(), ElementsAre("/osc/flow 1 0 F T | /osc/setOptions 1",
                                     "/osc/flow 2 0 F T | /osc/setOptions 2 | /osc/passGet"));
    EXPECT_THAT(delivered, ElementsAre("a"));
    Device.Ack(3);
    Loop.ProcessMessages();
    EXPECT_THAT(delivered, ElementsAre("a", "b"));
    EXPECT_FALSE(osc->IsSendingReliableData());
    // With nothing in flight, no retry timer is left running.
    EXPECT_EQ(Loop.ActiveTimers(), 0);
}

TEST_F(OSCDeviceTest, AnAcknowledgementTwoAheadDeliversBothInOrder) {
    ConnectNow();
    Device.HoldAcks = true;
    std::vector<int> delivered;
    auto osc = Supports<IOSCDevice>(Ref.get());
    osc->SendReliableMethods({Method(oscfp::PassGet)}, [&](auto&) { delivered.push_back(1); });
    osc->SendReliableMethods({Method(oscfp::GetOptions)}, [&](auto&) { delivered.push_back(2); });
    // One acknowledgement naming 3 covers packet 1 on the wire and packet 2 still queued. Both
    // callbacks run in order, and packet 2 is never sent.
    Device.Ack(3);
    Loop.ProcessMessages();
    EXPECT_THAT(delivered, ElementsAre(1, 2));
    EXPECT_EQ(Server->Sent.size(), 1u); // the second was never needed on the wire
    EXPECT_FALSE(osc->IsSendingReliableData());
}

TEST_F(OSCDeviceTest, ASilentDeviceIsSentFiveTimesThenDisconnectedAndNotResponding) {
    ConnectNow();
    Device.Silent = true;
    bool delivered = false;
    auto osc = Supports<IOSCDevice>(Ref.get());
    osc->SendReliableMethods({Method(oscfp::PassGet)}, [&](auto&) { delivered = true; });
    // The retries advance virtual time until the device is marked not responding.
    RunUntil([&] { return Dev->IsNotResponding(); });
    auto packets = Server->SentTo("/osc/flow");
    // Five sendings 1000 to 1100 apart, then one unbundled disconnect about a second after the
    // last. That makes six packets, and nothing more follows even ten seconds later.
    ASSERT_EQ(packets.size(), 5u);
    for (int64_t gap : Gaps(packets))
        EXPECT_TRUE(gap >= 1000 && gap < 1100) << gap;
    // Told once, unacknowledged, about a second after the fifth sending.
    auto bye = Server->SentTo("/osc/disconnect");
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_FALSE(bye[0].Bundle);
    EXPECT_TRUE(bye[0].At - packets.back().At >= 1000 && bye[0].At - packets.back().At < 1100);
    EXPECT_EQ(Server->Sent.size(), 6u);
    EXPECT_FALSE(Dev->IsConnected());
    // A packet that is never acknowledged never reaches its callback.
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(osc->IsSendingReliableData());
    EXPECT_THAT(Listener->Heard, ElementsAre("ConnectionChanged", "StateChanged"));
    Loop.Advance(10000);
    EXPECT_EQ(Server->Sent.size(), 6u);
}

// A handler that runs the loop (the transfer's progress bar does) sees acknowledgements, retries
// and sendings inside it: each packet is still delivered once, in order, and none goes missing.
TEST_F(OSCDeviceTest, AHandlerThatRunsTheLoopLosesAndRepeatsNothing) {
    ConnectNow();
    std::vector<int> delivered;
    auto osc = Supports<IOSCDevice>(Ref.get());
    // Runs the loop for a while from inside a delivery callback, as a progress bar would.
    auto pump = [&](int Ms) { platform::RunLoopUntil([] { return false; }, Ms); };
    // The device also repeats each acknowledgement.
    Device.Also = [&](const TScriptedOSCServer::TSent& S) {
        // Together with Play's own acknowledgement, each bundle is answered twice.
        if (S.Bundle)
            Device.Server->Reply(
                {Flow(0, S.Methods.front()->getParameters(0)->GetAsInt() + 1, false, false)});
    };
    for (int i = 1; i <= 4; ++i)
        osc->SendReliableMethods({Method(oscfp::SetOptions, {i})}, [&, i](auto&) {
            delivered.push_back(i);
            pump(250);
        });
    RunUntil([&] { return !osc->IsSendingReliableData(); });
    // After the last delivery, time runs on, so any stray retry or resend would show up in
    // Device.Methods.
    Loop.Advance(3000);
    EXPECT_THAT(delivered, ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(Device.Methods, ElementsAre("/osc/setOptions 1", "/osc/setOptions 2", "/osc/setOptions 3",
                                            "/osc/setOptions 4"));
    EXPECT_TRUE(Dev->IsConnected());
}

TEST_F(OSCDeviceTest, NothingReliableLeavesWhileBlockedLoadingOrRebooting) {
    ConnectNow();
    auto osc = Supports<IOSCDevice>(Ref.get());
    // Blocked: reported at once, nothing sent.
    bool reported = false;
    // With the transport blocked, the callback runs at once and nothing stays in flight.
    Server->AllowTx(false);
    osc->SendReliableMethods({Method(oscfp::PassGet)}, [&](auto&) { reported = true; });
    EXPECT_TRUE(reported);
    EXPECT_FALSE(osc->IsSendingReliableData());
    Server->AllowTx(true);
    // Loading: nothing at all, reliable or not.
    Dev->BeginLoading();
    osc->SendReliableMethods({Method(oscfp::PassGet)}, nullptr);
    osc->SendMethods({Method(oscfp::PassGet)});
    Dev->EndLoading();
    EXPECT_THAT(Texts(), IsEmpty());
    // Not connected: a plain bundle, unnumbered.
    Dev->Disconnect();
    Server->Sent.clear();
    osc->SendReliableMethods({Method(oscfp::PassGet), Method(oscfp::GetOptions)}, nullptr);
    EXPECT_THAT(Texts(), ElementsAre("/osc/passGet | /osc/getOptions"));
    EXPECT_FALSE(osc->IsSendingReliableData());
    // Rebooting: not even the plain bundle.
    Dev->Restart();
    EXPECT_THAT(Server->SentTo("/osc/restart"), ::testing::SizeIs(1));
    Server->Sent.clear();
    osc->SendReliableMethods({Method(oscfp::PassGet)}, nullptr);
    EXPECT_THAT(Texts(), IsEmpty());
}

// ---- Local changes

TEST_F(OSCDeviceTest, NameFromTheStringsIsNotEchoedALocalOneIsSent) {
    ConnectNow();
    // A name taken from the network strings is stored but not sent back.
    Dev->RefreshFromNetwork({{"dev_ver", "0.9.35"}, {"app_ver", "4.1.2"}, {"name", "Stage left"}});
    EXPECT_EQ(Dev->GetName(), "Stage left");
    EXPECT_THAT(Texts(), IsEmpty());
    Dev->SetName("Stage right");
    // SetName sends setInfo with the name and an empty second string.
    EXPECT_THAT(Texts(), ElementsAre("/osc/setInfo 'Stage right' ''"));
}

TEST_F(OSCDeviceTest, PasswordIsSent) {
    ConnectNow();
    Dev->SetPassword(1234, 1);
    EXPECT_THAT(Texts(), ElementsAre("/osc/passSet 1234 1"));
}

TEST_F(OSCDeviceTest, TimeStampGoesOutAsItsMemoryBytesOnlyWhileConnected) {
    const double stamp = 46000.123456789;
    // Before a connection the time stamp goes nowhere.
    Dev->SetTimeStamp(stamp);
    EXPECT_THAT(Texts(), IsEmpty());
    ConnectNow();
    Dev->SetTimeStamp(stamp);
    ASSERT_EQ(Server->Sent.size(), 1u);
    auto m = Server->Sent[0].Methods[0];
    EXPECT_EQ(m->GetOSCMethodAddress(), "/osc/setTimeStamp");
    // The eight argument bytes as they travel, against the double's own bytes.
    foundation::TBytes wire = m->AsOSCBytes();
    // The last eight argument bytes must equal the double's in-memory bytes, whatever the host
    // byte order.
    ASSERT_GE(wire.size(), 8u);
    uint8_t memory[8];
    std::memcpy(memory, &stamp, 8);
    EXPECT_EQ(foundation::TBytes(wire.end() - 8, wire.end()), foundation::TBytes(memory, memory + 8));
}

// ---- Firmware transfer

class OSCTransferTest : public OSCDeviceTest {
protected:
    // Type code 5 matches the device's DevType. Records sit 0x100 apart from 0x10000, so the first
    // two go to 65536 and 65792.
    TMemoryStream Image(std::vector<std::vector<uint8_t>> Records) {
        TDestImage img;
        img.TypeCode = 5;
        uint32_t addr = 0x10000;
        for (auto& r : Records) {
            img.Records.push_back({addr, r});
            addr += 0x100;
        }
        return TMemoryStream(img.Bytes());
    }
    // The device reboots when told and is heard again after Ms.
    void ComesBackAfter(int Ms) {
        Device.Also = [this, Ms](const TScriptedOSCServer::TSent& S) {
            // Only a restart with argument 1 starts the timer.
            if (S.Texts.front() != "/osc/restart 1") return;
            Back = std::make_unique<platform::TTimer>(Ms);
            Back->OnTimer = [this] {
                // The timer is one-shot: DeviceSeen ends the reboot wait once.
                Back->SetEnabled(false);
                Dev->DeviceSeen();
            };
            Back->SetEnabled(true);
        };
    }
    std::unique_ptr<platform::TTimer> Back;
};

TEST_F(OSCTransferTest, RecordsArePaddedToSixteenAndTheDeviceRebootsIntoTheImage) {
    ComesBackAfter(1500);
    auto image = Image({std::vector<uint8_t>(20, 0xA1), std::vector<uint8_t>(16, 0xB2)});
    // DoSendUpdate returns true on failure, so false means success.
    EXPECT_FALSE(Dev->DoSendUpdate(image, 35, 9));
    // The start record carries 36, the sum of 20 and 16 record bytes, and target 35, with an empty
    // blob. Each data record has its byte count, address and blob padded to 16: 20 goes to 32, 16
    // stays 16.
    EXPECT_THAT(Device.Methods, ElementsAre("/osc/update 1f 36 35 blob0", "/osc/update 2f 20 65536 blob32",
                                            "/osc/update 2f 16 65792 blob16"));
    // The blob holds the record's padded bytes as the file has them.
    std::vector<IPtr<IOSCMethod>> records;
    for (const auto& s : Server->Sent)
        if (s.Bundle && s.Texts.size() > 1 && s.Texts[1].rfind("/osc/update 2", 0) == 0)
            records.push_back(s.Methods[1]);
    ASSERT_GE(records.size(), 1u);
    const auto blob = records[0]->getParameters(3)->GetAsBlob();
    const auto& bytes = image.Bytes();
    // The first record's blob equals the 32 file bytes starting at offset 4 + 5.
    EXPECT_EQ(blob, foundation::TBytes(bytes.begin() + 4 + 5, bytes.begin() + 4 + 5 + 32));
    EXPECT_EQ(Server->SentTo("/osc/restart").size(), 1u);
    EXPECT_FALSE(Dev->IsRebooting());
    // Progress counts bytes: a ticket for 36, then 20 and 36 as the records go. The reboot wait
    // gets its own interruptible ticket, released before the transfer's.
    EXPECT_THAT(Progress->Calls,
                ElementsAre("getTicket(36,asks,Updating)", "setTicket(0,20)", "setTicket(0,36)",
                            "getTicket(1,interruptible,Rebooting)", "releaseTicket(1)", "releaseTicket(0)"));
    EXPECT_THAT(Questions, IsEmpty());
}

TEST_F(OSCTransferTest, CancelAskedNoGoesOnYesRestartsAndFails) {
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Questions.clear();
        Answer = yes;
        Server->Sent.clear();
        Device.Methods.clear();
        Progress->Calls.clear();
        ComesBackAfter(500);
        // The reboot timer from ComesBackAfter is kept, so the device still comes back on both
        // passes.
        auto extra = Device.Also;
        int records = 0;
        // The progress window is closed after the first data record, which triggers the cancel
        // question.
        Device.Also = [&](const TScriptedOSCServer::TSent& S) {
            extra(S);
            if (S.Bundle && S.Texts.size() > 1 && S.Texts[1].rfind("/osc/update 2", 0) == 0 && ++records == 1)
                platform::Post([&] { Progress->Close(); });
        };
        auto image =
            Image({std::vector<uint8_t>(20, 1), std::vector<uint8_t>(20, 2), std::vector<uint8_t>(20, 3)});
        const bool failed = Dev->DoSendUpdate(image, 35, 9);
        EXPECT_THAT(Questions, ElementsAre(UpdateCancelQuestion));
        EXPECT_EQ(failed, yes);
        EXPECT_EQ(Server->SentTo("/osc/restart").size(), 1u);
        // Yes stops the transfer short of the start record and three data records, and
        // DoSendUpdate reports failure. No lets all four through. A restart is sent either way.
        if (yes)
            EXPECT_LT(Device.Methods.size(), 4u);
        else
            EXPECT_EQ(Device.Methods.size(), 4u);
        // The reboot is waited out, and time moved on, so the next pass starts with no device
        // timers due.
        RunUntil([&] { return !Dev->IsRebooting(); });
        Loop.Advance(1000);
    }
}

TEST_F(OSCTransferTest, ALostConnectionFailsTheTransfer) {
    int records = 0;
    Device.Also = [&](const TScriptedOSCServer::TSent& S) {
        // The device goes silent after the first data record, so that record is never
        // acknowledged.
        if (S.Bundle && S.Texts.size() > 1 && S.Texts[1].rfind("/osc/update 2", 0) == 0 && ++records == 1)
            Device.Silent = true;
    };
    auto image = Image({std::vector<uint8_t>(20, 1), std::vector<uint8_t>(20, 2)});
    EXPECT_TRUE(Dev->DoSendUpdate(image, 35, 9));
    EXPECT_TRUE(Dev->IsNotResponding());
    EXPECT_FALSE(Dev->IsConnected());
    // A lost connection fails the transfer without telling the device to restart.
    EXPECT_THAT(Server->SentTo("/osc/restart"), IsEmpty());
    EXPECT_FALSE(Supports<IOSCDevice>(Ref.get())->IsSendingReliableData());
}

// A record the transport refuses would be a hole in the firmware: the transfer fails.
TEST_F(OSCTransferTest, ARecordRefusedByABlockedTransportFailsTheTransfer) {
    ComesBackAfter(500);
    int records = 0;
    auto extra = Device.Also;
    Device.Also = [&](const TScriptedOSCServer::TSent& S) {
        extra(S);
        // The transport is blocked as soon as the start record leaves, so the first data record is
        // refused.
        if (S.Bundle && S.Texts.size() > 1 && S.Texts[1].rfind("/osc/update 1", 0) == 0 && ++records == 1)
            Server->AllowTx(false);
    };
    auto image = Image({std::vector<uint8_t>(20, 1), std::vector<uint8_t>(20, 2)});
    EXPECT_TRUE(Dev->DoSendUpdate(image, 35, 9));
    Server->AllowTx(true);
    // Only the start record reached the device.
    EXPECT_THAT(Device.Methods, ElementsAre("/osc/update 1f 40 35 blob0"));
    // Five seconds on, no refused packet is still in flight.
    Loop.Advance(5000);
    EXPECT_FALSE(Supports<IOSCDevice>(Ref.get())->IsSendingReliableData());
}

// The device never comes back: closing the progress window ends the wait.
TEST_F(OSCTransferTest, TheRebootWaitCanBeClosed) {
    // Yes is the answer to any question the close raises.
    Answer = true;
    Device.Also = [&](const TScriptedOSCServer::TSent& S) {
        if (S.Texts.front() == "/osc/restart 1") {
            Back.reset(new platform::TTimer(3000));
            // The device never comes back: after three seconds the progress window is closed
            // instead.
            Back->OnTimer = [this] {
                Back->SetEnabled(false);
                Progress->Close();
            };
            Back->SetEnabled(true);
        }
    };
    auto image = Image({std::vector<uint8_t>(16, 1)});
    EXPECT_TRUE(Dev->DoSendUpdate(image, 35, 9));
    // A reboot wait ended by closing leaves the device marked rebooting, and the transfer reports
    // failure.
    EXPECT_TRUE(Dev->IsRebooting());
}

// ---- Destruction

TEST_F(OSCDeviceTest, DestructionTellsTheDeviceOnceAndLeavesTheTransport) {
    ConnectNow();
    Device.HoldAcks = true;
    // The held packet's callback must never run, not even while the device is destroyed.
    Supports<IOSCDevice>(Ref.get())->SendReliableMethods({Method(oscfp::PassGet)}, [](auto&) { FAIL(); });
    Server->Sent.clear();
    Ref.reset();
    // Destruction sends one unbundled disconnect, publishes nothing and leaves no method
    // registered with the receiver.
    EXPECT_THAT(Texts(), ElementsAre("/osc/disconnect"));
    EXPECT_THAT(Listener->Heard, IsEmpty());
    EXPECT_EQ(Receiver->GetOSCMethodCount(), 0);
    // What arrives afterwards reaches nothing of the device.
    Device.Ack(5);
    Server->Reply({Method(oscfp::SetOptions, {3})});
    Loop.Advance(10000);
    EXPECT_EQ(Server->Sent.size(), 1u);
}
