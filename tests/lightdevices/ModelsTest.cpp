// The discovered PX-series models on fakes: the medium's reports, fixed adapters, the in-memory
// network and virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "devicelink/IPInfo.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "lightdevices/PX20E.h"
#include "lightdevices/PX20R.h"
#include "lightdevices/PX30.h"
#include "lightdevices/PX40.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DestWriter.h"
#include "tests/support/DeviceStack.h"

using namespace lightdevices;
using devices::IQV_Media_Intf_Ethernet;
using devices::TStringsData;
using dmx::IDMXInterface;
using dmx::IDMXNamedInterface;
using foundation::Make;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr const char* DeviceIP = "192.168.1.50";
constexpr uint16_t DevicePort = 9000;

std::string Text(const std::vector<uint8_t>& Data) {
    return std::string(Data.begin(), Data.end());
}

// Builds a report as the medium gives it. The TXT strings carry the hardware address, the type
// code, the name and ip0 in "address|mask|flag" form. Extra pairs are appended after these
// defaults.
devices::TDNSService Service(const std::string& DevType, TStringsData Extra = {}) {
    TStringsData txt{{"hard_addr", "0A1B"},
                     {"devtype", DevType},
                     {"name", "Unit"},
                     {"ip0", std::string(DeviceIP) + "|255.255.255.0|1"}};
    txt.insert(txt.end(), Extra.begin(), Extra.end());
    devices::TDNSService s("px", "_osc._udp", "local", "px.local", DevicePort, DeviceIP, std::move(txt));
    s.FIntf = 2;
    return s;
}

class ModelsTest : public ::testing::Test {
protected:
    // Installed before the stack is built, so exceptions and messages raised while models are
    // created or removed end up in Errors and Messages, which the tests then check.
    ModelsTest() {
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        Stack.emplace();
        devices::CreateMedias();
        // Every add or remove in the output registry is logged as "added:NAME" or "removed:NAME",
        // with " (one active)" added when an output is active at that moment. The event is then
        // passed to the test's own OnChange, if one is set.
        dmx::DMXOutput()->OnInterfaceChange = [this](dmx::TDMXOutput* Sender, IDMXNamedInterface* I,
                                                     dmx::TDMXInterfaceEvent E) {
            Log.push_back((E == dmx::deAdded ? "added:" : "removed:") + I->GetName() +
                          (Sender->GetActiveDMXInterface() ? " (one active)" : ""));
            if (OnChange) OnChange(Sender, I, E);
        };
    }
    ~ModelsTest() override {
        // The stack goes first, so models leaving on teardown still report to this fixture's
        // handlers. The registry may be gone after that, hence the null check before clearing the
        // callback.
        Stack.reset();
        if (dmx::DMXOutput()) dmx::DMXOutput()->OnInterfaceChange = nullptr;
        platform::SetExceptionHandler({});
        platform::ShowMessage = nullptr;
    }

    static devices::IQV_Server* Server() { return devices::QVServer(); }
    // Feeds the current Ethernet medium a service report as if it had just been discovered. This
    // is how devices reach the server in these tests.
    static void Report(devices::TServiceAction A, const devices::TDNSService& S) {
        devices::TQVMediaEthernet::Current()->ServiceChanged(A, S);
    }
    // Leaves the pointer empty when the code has no model; EachCodeBuildsItsModel relies on this
    // for codes 8, 0 and 255.
    static IPtr<IDevice> NewDevice(devices::TQVDeviceType Code) {
        IPtr<IDevice> d;
        devices::CreateDeviceOfType(Code, d);
        return d;
    }
    // Whether a part answers T itself, not through its root.
    template <class T> static bool Answers(foundation::IInterface* APart) {
        // A successful query hands back a counted reference, which is released at once; a failed
        // status or a null result answers false.
        void* obj = nullptr;
        if (foundation::QueryPartInterface(APart, T::IID, &obj) != foundation::S_OK || !obj) return false;
        static_cast<T*>(obj)->Release();
        return true;
    }
    // The device's model's parts among the device, instance, block and form holder, in the order
    // its list keeps them.
    static std::vector<std::string> PartsInOrder(IDevice* D) {
        // Walks the root's interface list by index. A part that answers several of the four types
        // adds several names, and a missing root gives an empty list.
        auto* root =
            dynamic_cast<foundation::IIaAObject*>(dynamic_cast<foundation::IIaAObject*>(D)->GetRootIntf());
        std::vector<std::string> out;
        for (int32_t i = 0; root && i < root->GetIntfCount(); ++i) {
            foundation::IInterface* part = root->GetIntf(i);
            if (Answers<IDevice>(part)) out.push_back("device");
            if (Answers<instances::IInstance>(part)) out.push_back("instance");
            if (Answers<instances::IInstBlock>(part)) out.push_back("block");
            if (Answers<instances::IInstForm>(part)) out.push_back("form");
        }
        return out;
    }
    static IDMXNamedInterface* Registered(int32_t Index = 0) {
        return dmx::DMXOutput()->getDMXInterface(Index);
    }
    // Empty when the device has no "Ethernet" hardware interface or that interface is not an
    // IQV_Media_Intf_Ethernet.
    static IPtr<IQV_Media_Intf_Ethernet> Ether(IDevice* D) {
        return Supports<IQV_Media_Intf_Ethernet>(D->getHwIntfByMedia("Ethernet"));
    }
    // The datagrams sent since the last call, as text.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const auto& s : Net.Take())
            out.push_back(Text(s.Data));
        return out;
    }
    static bool AnyHas(const std::vector<std::string>& Datagrams, const std::string& What) {
        return std::any_of(Datagrams.begin(), Datagrams.end(),
                           [&](const std::string& d) { return d.find(What) != std::string::npos; });
    }

    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"192.168.1.10", "255.255.255.0"}}}}};
    std::vector<std::string> Errors, Messages, Log;
    dmx::TInterfaceChangeEvent OnChange;
    // Optional so the destructor can tear the stack down before it clears the global handlers.
    std::optional<testsupport::TDeviceStack<testsupport::dsOutputsAndModels>> Stack;
};

} // namespace

// ---- the type table

TEST_F(ModelsTest, EachCodeBuildsItsModel) {
    // Named: the registered output answers only the named interface. ArtNet: it also answers
    // IDMXInterface and the Art-Net delegate. Storage: it answers IDMXInterface and the storage
    // interface.
    enum TRole { Named, ArtNet, Storage };
    struct TCase {
        devices::TQVDeviceType Code;
        const char* Name;
        const char* VApp;
        TRole Role;
        const char* Description;
    };
    const TCase cases[] = {
        {5, "PX-20E", "4.1.2", Named, "ArtNET Node."},
        {29, "PX-20E Plus", "4.1.2", Named, "ArtNET Node."},
        {6, "PX-20R", "4.1.8", ArtNet, "ArtNET Node."},
        {27, "PX-20R Plus", "4.1.8", ArtNet, "ArtNET Node."},
        {7, "PX-30", "1.0.3", ArtNet, "6 channels DMX and ArtNET Node"},
        {18, "PX-40", "4.1.8", Storage, "ArtNET Node and OSC server with scenes memory."},
        {28, "PX-40 Plus", "4.1.8", Storage, "ArtNET Node and OSC server with scenes memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each pass frees its device when d goes out of scope, so exactly one output is registered
        // while a pass runs and none remain at the end.
        IPtr<IDevice> d = NewDevice(c.Code);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->DevType(), c.Code);
        EXPECT_EQ(d->GetNameType(), c.Name);
        EXPECT_EQ(d->GetVAppCurrent(), c.VApp);
        // Only code 7 builds a TDevice_PX30; the other codes build other model classes.
        EXPECT_EQ(dynamic_cast<TDevice_PX30*>(d.get()) != nullptr, c.Code == 7);
        EXPECT_TRUE(Supports<devices::IOSCDevice>(d));
        ASSERT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 1);
        IDMXNamedInterface* intf = Registered();
        EXPECT_EQ(bool(Supports<dmx::IDMXStorageInterface>(intf)), c.Role == Storage);
        EXPECT_EQ(bool(Supports<dmx::IDMXArtNetInterfaceDelegate>(intf)), c.Role == ArtNet);
        EXPECT_EQ(bool(Supports<IDMXInterface>(intf)), c.Role != Named);
        // Every part leads to the others through the model.
        EXPECT_TRUE(foundation::SameObject(Supports<IDevice>(intf), d));
        auto inst = Supports<instances::IInstance>(d);
        ASSERT_TRUE(inst);
        EXPECT_EQ(inst->GetInstanceTypeName(), c.Name);
        EXPECT_EQ(inst->GetInstanceDescription(), c.Description);
        EXPECT_TRUE(Supports<instances::IInstForm>(d));
        EXPECT_TRUE(Supports<instances::IInstBlock>(d));
        // The parts are freed last to first: the form holder, the block, the instance, the device.
        EXPECT_THAT(PartsInOrder(d.get()), ElementsAre("device", "instance", "block", "form"));
        EXPECT_EQ(d->GetHW_IntfCount(), 1);
        EXPECT_TRUE(Ether(d.get()));
        devices::TDevInfo info;
        ASSERT_TRUE(devices::GetDeviceTypeInfo(c.Code, info));
        EXPECT_EQ(info.DevGroup, "Light Devices;PX Serie");
        EXPECT_EQ(info.Description, "");
        // Only the storage models, PX-40 and PX-40 Plus, carry an OSC method table. It holds 23
        // entries, whose first, second and last addresses are checked below.
        EXPECT_EQ(info.OSCMethodsCount, c.Role == Storage ? 23 : 0);
        ASSERT_EQ(info.OSCMethods.size(), size_t(info.OSCMethodsCount));
        if (c.Role == Storage) {
            EXPECT_EQ(info.OSCMethods.front()->Address, "/osc/fport");
            EXPECT_EQ(info.OSCMethods[1]->Address, "/dmx/set/ch/*");
            EXPECT_EQ(info.OSCMethods.back()->Address, "/dmx/play/show/speed");
        }
    }
    EXPECT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 0);
    // 8, 0 and 255 lie in the accepted range yet have no model, so nothing is built.
    for (int code : {8, 0, 255})
        EXPECT_FALSE(NewDevice(devices::TQVDeviceType(code))) << code;
    EXPECT_THAT(Errors, IsEmpty());
}

// A report names the model by its decimal type code, and only a whole 0-255 one: 274 is no 18.
TEST_F(ModelsTest, AnnouncedCodesPickTheModel) {
    // "274" is outside 0-255 and is not wrapped into 18 (274 - 256), so no device appears.
    Report(devices::saAdded, Service("274"));
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
    Report(devices::saAdded, Service("7"));
    ASSERT_EQ(Server()->GetDevicesCount(), 1);
    EXPECT_NE(dynamic_cast<TDevice_PX30*>(Server()->getDevices(0).get()), nullptr);
    // Listed as soon as it is built, under its type's name until its strings name it.
    EXPECT_THAT(Log, ElementsAre("added:PX-30"));
}

// ---- lifetime

TEST_F(ModelsTest, LastDeviceReferenceTakesTheActiveOutputAway) {
    Report(devices::saAdded, Service("18"));
    ASSERT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 1);
    auto* output = dmx::DMXOutput();
    // Makes the PX-40's output the active one, so the removal below must clear the active pointer.
    output->SetActiveDMXInterface(Supports<IDMXInterface>(Registered()).get());
    ASSERT_TRUE(output->GetActiveDMXInterface());
    // The removal report drops the server's last reference. The interface leaves the registry and
    // the active pointer goes with it.
    Report(devices::saRemoved, Service("18"));
    EXPECT_EQ(output->GetDMXInterfaceCount(), 0);
    EXPECT_EQ(output->GetActiveDMXInterface(), nullptr);
    // Rediscovered: a new model with a new interface, which works.
    Report(devices::saAdded, Service("18"));
    ASSERT_EQ(output->GetDMXInterfaceCount(), 1);
    output->SetActiveDMXInterface(Supports<IDMXInterface>(Registered()).get());
    // Discards the activation traffic, so only the datagram caused by setDMXCh is examined.
    Sent();
    output->setDMXCh(0, 128);
    // Channel 0 appears as /dmx/ch/1, so the OSC address counts channels from 1.
    EXPECT_TRUE(AnyHas(Sent(), "/dmx/ch/1"));
    // Deactivating the server releases its devices, which removes the second model's output.
    Server()->SetActive(false);
    EXPECT_EQ(output->GetDMXInterfaceCount(), 0);
    // Outputs are added under the type name and removed under "Unit", the name taken from the
    // report's strings.
    EXPECT_THAT(Log, ElementsAre("added:PX-40", "removed:Unit", "added:PX-40", "removed:Unit"));
    EXPECT_THAT(Errors, IsEmpty()); // among them the bus check of every model
}

// The registry hears of an interface only once its model is complete: a listener that activates
// it at once reaches a bound delegate, which tells the controller to report to us.
TEST_F(ModelsTest, ActivatedOnArrivalTheOutputSends) {
    // A device built by NewDevice has no network strings. The listener therefore gives the
    // Ethernet interface a service address and port before activating, so activation has somewhere
    // to send.
    OnChange = [](dmx::TDMXOutput* Sender, IDMXNamedInterface* I, dmx::TDMXInterfaceEvent E) {
        if (E != dmx::deAdded) return;
        auto device = Supports<IDevice>(I);
        ASSERT_TRUE(device);
        Ether(device.get())
            ->InitFromNetwork({{"service_port", "9000"},
                               {"service_ip", DeviceIP},
                               {"ip0", std::string(DeviceIP) + "|255.255.255.0|1"}});
        Sender->SetActiveDMXInterface(Supports<IDMXInterface>(I).get());
    };
    IPtr<IDevice> d = NewDevice(18);
    ASSERT_TRUE(dmx::DMXOutput()->GetActiveDMXInterface());
    auto sent = Sent();
    // Activation first tells the controller its reply port (/osc/fport) and then registers this
    // host as a UDP client (/osc/add/UDP).
    EXPECT_TRUE(AnyHas(sent, "/osc/fport"));
    EXPECT_TRUE(AnyHas(sent, "/osc/add/UDP"));
    dmx::DMXOutput()->setDMXCh(0, 128);
    EXPECT_TRUE(AnyHas(Sent(), "/dmx/ch/1"));
}

// A listener that fails on arrival is reported; the model is complete and listed all the same.
// One that fails on removal is reported too: the model is going, and goes all the same.
TEST_F(ModelsTest, FailingListenerLeavesACompleteModel) {
    OnChange = [](dmx::TDMXOutput*, IDMXNamedInterface*, dmx::TDMXInterfaceEvent E) {
        // Throws on both events, so the add path and the remove path are each shown to survive a
        // failing listener.
        throw foundation::Exception(E == dmx::deAdded ? "listener failed" : "listener failed on removal");
    };
    IPtr<IDevice> d = NewDevice(18);
    ASSERT_TRUE(d);
    EXPECT_THAT(Errors, ElementsAre("listener failed"));
    EXPECT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 1);
    d.reset();
    EXPECT_THAT(Errors, ElementsAre("listener failed", "listener failed on removal"));
    EXPECT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 0);
    // Cleared so no later registry event during teardown throws again.
    OnChange = nullptr;
}

// ---- names

TEST_F(ModelsTest, RenamingTheOutputRenamesTheDeviceAndTellsIt) {
    Report(devices::saAdded, Service("18"));
    IPtr<IDevice> d = Server()->getDevices(0);
    auto inst = Supports<instances::IInstance>(d);
    EXPECT_EQ(inst->GetName(), "Unit") << "a name from the strings";
    // A name that came from the report is not echoed back to the controller.
    EXPECT_FALSE(AnyHas(Sent(), "/osc/setInfo")) << "not sent back";
    Registered()->SetName("Stage left");
    // The rename is only checked after virtual time moves on, so the steps that follow the rename
    // have had a chance to run.
    Loop.Advance(10);
    EXPECT_EQ(d->GetName(), "Stage left");
    EXPECT_EQ(inst->GetName(), "Stage left");
    EXPECT_EQ(Registered()->GetName(), "Stage left");
    // Renaming leaves the hardware ID, taken from hard_addr, unchanged.
    EXPECT_EQ(Registered()->GetHardwareID(), "0A1B");
    const auto sent = Sent();
    EXPECT_TRUE(AnyHas(sent, "/osc/setInfo"));
    EXPECT_TRUE(AnyHas(sent, "Stage left"));
}

namespace {

// A model that publishes on its bus while it is still being built.
class TChattyPX40 : public TQV_PX40 {
public:
    explicit TChattyPX40(const TGetControlled& G) : TQV_PX40(G) {
        // Publishes on the device's bus from inside the model's constructor, before the model is
        // complete.
        FDevice->MsgServer()->NotifyMsg(nullptr, foundation::msgDevStateChanged, {});
    }
};

// An empty object used only as the owner of a handler registration.
class TEar : public foundation::TIaAObject {};

} // namespace

TEST_F(ModelsTest, WhatTheModelPublishesWhileBuildingReachesNoOne) {
    // A separate bus, passed to CreateOSCDevice below, so the test can listen on the same bus the
    // model publishes on.
    auto bus = foundation::NewMsgServer();
    IPtr<foundation::IIaAObject> ear(Make<TEar>());
    int heard = 0;
    bus->RegisterMsgHandler(
        foundation::msgDevStateChanged, [&](auto...) { ++heard; }, ear.get(), nullptr);
    IPtr<IDevice> d;
    BuildModel<TChattyPX40>(d, [&](IInterface* AController, IPtr<IInterface>& AControlled) {
        IPtr<IDevice> device;
        devices::CreateOSCDevice(
            AController, PX40Info(PX40Type), bus, device, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        AControlled = device;
    });
    ASSERT_TRUE(d);
    // Zero shows the constructor's message reached no handler. The direct notify below then shows
    // the handler itself works, so the zero is not a dead registration.
    EXPECT_EQ(heard, 0);
    bus->NotifyMsg(nullptr, foundation::msgDevStateChanged, {});
    EXPECT_EQ(heard, 1);
    // Unregistered before ear is released, so the bus keeps no handler whose owner is gone.
    bus->UnregisterMsgOwner(ear.get());
}

// ---- construction that cannot complete

TEST_F(ModelsTest, NoOSCDeviceOrNoTransportBuildsNothing) {
    IPtr<IDevice> d;
    // A factory that supplies no controlled object leaves d empty.
    BuildModel<TQV_PX40>(d, [](IInterface*, IPtr<IInterface>&) {});
    EXPECT_FALSE(d);
    BuildModel<TQV_PX20R>(d, [](IInterface* AController, IPtr<IInterface>& AControlled) {
        // A device, but not one that speaks OSC.
        AControlled = IPtr<IDevice>(
            Make<devices::TDevice>(AController, ModelInfo(PX20RType), foundation::NewMsgServer()));
    });
    EXPECT_FALSE(d);
    // Without UDP transports the Ethernet interface has none, and a PX-40 cannot be built.
    auto udp = osc::CreateOSCServer_UDP;
    osc::CreateOSCServer_UDP = nullptr;
    d = NewDevice(18);
    osc::CreateOSCServer_UDP = udp;
    EXPECT_FALSE(d);
    EXPECT_EQ(dmx::DMXOutput()->GetDMXInterfaceCount(), 0);
    EXPECT_THAT(Errors, IsEmpty());
}

// ---- Art-Net destinations

TEST_F(ModelsTest, PX20RSendsToTheFirstAddressInAnArtNetNetwork) {
    struct TCase {
        const char *IP0, *IP1, *Dest;
    };
    const TCase cases[] = {
        {"192.168.1.20|255.255.255.0|1", "2.0.0.20|255.0.0.0|1", "2.0.0.20"},
        {"10.1.1.1|255.0.0.0|1", "2.0.0.20|255.0.0.0|1", "10.1.1.1"},
        {"192.168.1.20|255.255.255.0|1", "192.168.2.20|255.255.255.0|1", "2.9.9.9"}, // unchanged
        {"192.168.1.20|255.255.255.0|1", "2.0.0.20|bogus|1", "2.9.9.9"},             // malformed: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.IP1);
        IPtr<IDevice> d = NewDevice(6);
        auto artnet = Supports<dmx::IDMXArtNetInterfaceDelegate>(d);
        ASSERT_TRUE(artnet);
        // A preset destination, so the cases that pick no address show it unchanged.
        artnet->setDestIP("2.9.9.9");
        Ether(d.get())->InitFromNetwork({{"ip0", c.IP0}, {"ip1", c.IP1}});
        EXPECT_EQ(artnet->getDestIP(), c.Dest);
    }
    EXPECT_THAT(Errors, IsEmpty());
}

namespace {

// An Ethernet interface whose pairs say what the test wants, whatever a medium would allow.
class TScriptedEthernet : public devices::TQVIntf_Ethernet {
public:
    using TQVIntf_Ethernet::TQVIntf_Ethernet;
    devices::TIPPair getIPPair(int32_t Index) override {
        if (Index == RaiseAt) throw foundation::Exception("no such pair");
        // Index 0 gives Pair0 and every other index gives Pair1. An index equal to RaiseAt throws
        // instead.
        return Index == 0 ? Pair0 : Pair1;
    }
    devices::TIPPair Pair0, Pair1;
    // -1 matches no index, so by default nothing throws.
    int32_t RaiseAt = -1;
};

} // namespace

TEST_F(ModelsTest, ArtNetHandlerSkipsWhatIsNoAddressAndSwallowsErrors) {
    IPtr<IDevice> d = NewDevice(27);
    auto artnet = Supports<dmx::IDMXArtNetInterfaceDelegate>(d);
    // Built on the device but never attached to it. Its pairs reach the Art-Net handler only
    // through the msgDevMediaChanged message sent by publish.
    IPtr<devices::IQV_Media_Intf> scripted(Make<TScriptedEthernet>(d.get()));
    auto* s = dynamic_cast<TScriptedEthernet*>(scripted.get());
    auto publish = [&] {
        devices::IQV_Media_Intf* p = scripted.get();
        d->MsgServer()->NotifyMsg(nullptr, foundation::msgDevMediaChanged, {&p});
    };
    s->Pair0.IP = "2.0.0.300";
    s->Pair1.IP = "10.0.0.7";
    EXPECT_NO_THROW(publish());
    EXPECT_EQ(artnet->getDestIP(), "10.0.0.7");
    s->Pair0.IP = "2.0.0.21";
    // Pair 0 is now a valid address, but reading it throws. The handler catches the error and the
    // destination stays at 10.0.0.7.
    s->RaiseAt = 0;
    EXPECT_NO_THROW(publish());
    EXPECT_EQ(artnet->getDestIP(), "10.0.0.7");
}

// ---- the PX-40 over the in-memory network

TEST_F(ModelsTest, PX40ActivationChangeAndAcknowledgement) {
    Report(devices::saAdded, Service("18"));
    auto intf = Supports<IDMXInterface>(Registered());
    ASSERT_TRUE(intf);
    std::vector<std::pair<int32_t, int32_t>> acks;
    intf->SetOnDMXChanged([&](int32_t Ch, int32_t V) { acks.emplace_back(Ch, V); });
    Sent();
    dmx::DMXOutput()->SetActiveDMXInterface(intf.get());
    auto sent = Net.Take();
    // The order matters: the reply port is announced before the client registration, and every
    // datagram goes to the address and port the report gave.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_NE(Text(sent[0].Data).find("/osc/fport"), std::string::npos);
    EXPECT_NE(Text(sent[1].Data).find("/osc/add/UDP"), std::string::npos);
    for (const auto& s : sent) {
        EXPECT_EQ(s.ToAddress, DeviceIP);
        EXPECT_EQ(s.ToPort, DevicePort);
    }
    intf->setDMXCh(0, 128);
    sent = Net.Take();
    ASSERT_EQ(sent.size(), 1u);
    const std::string bundle = Text(sent[0].Data);
    // rfind with position 0 tests only for a prefix, so the datagram must begin with the OSC
    // bundle marker.
    EXPECT_EQ(bundle.rfind("#bundle", 0), 0u);
    // The explicit 20-byte length keeps the embedded zeros. The 9-character address is padded to
    // 12 bytes and ",f" to 4, followed by the 4-byte big-endian float; 128.0 encodes as 43 00 00
    // 00.
    EXPECT_NE(bundle.find(std::string("/dmx/ch/1\0\0\0,f\0\0\x43\0\0\0", 20)), std::string::npos);
    // The controller's acknowledgement comes back to the transport's port.
    auto m = osc::CreateOSCMethod();
    m->FromFootprint({"/dmx/ch/1", "f"});
    m->getParameters(0)->SetAsFloat(128);
    // The acknowledgement is delivered to the local port of the Ethernet interface, from the
    // device's address, as a controller reply would be.
    const uint16_t local = Ether(Server()->getDevices(0).get())->GetLocalPort();
    ASSERT_GT(Net.Deliver(local, m->AsOSCBytes(), DeviceIP), 0);
    Loop.Advance(20);
    // /dmx/ch/1 comes back as zero-based channel 0 with value 128.
    EXPECT_THAT(acks, ElementsAre(std::make_pair(0, 128)));
    EXPECT_THAT(Net.Take(), IsEmpty()) << "nothing sent back";
}

// ---- PX-30 firmware

TEST_F(ModelsTest, PX30HardwareOneTakesTheRevisionZeroFile) {
    // Made unique by process id, so parallel test processes do not share files.
    const auto folder = std::filesystem::temp_directory_path() / ("px30fw." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    devices::FirmwareFolder = [folder] { return folder.string() + "/"; };
    auto write = [&](const std::string& name, uint16_t type) {
        testsupport::TDestImage image;
        image.TypeCode = type;
        image.Records.push_back({0x1000, {1, 2, 3}});
        image.WriteTo((folder / name).string());
    };
    // Files with other type codes, and a file carrying the hardware-1 suffix, sit beside the one
    // wanted, so only the exact name can satisfy the lookup.
    write("updater.dest", 8);
    write("updaterB.dest", 2);
    write("updater7_1.dest", 7);
    // Version strings as the controller reports them, ending up with hardware 0, as checked on the
    // next line.
    Report(devices::saAdded, Service("7", {{"dev_ver", "1.9.35"}, {"app_ver", "1.0.0"}}));
    IPtr<IDevice> d = Server()->getDevices(0);
    EXPECT_EQ(d->GetVHardware(), 0);
    // Hardware 1 is read as 0: the file without the suffix is the one wanted.
    d->Update();
    EXPECT_THAT(Messages,
                ::testing::Contains(devices::UpdateFileMissingText("updater7.dest", folder.string() + "/")));
    write("updater7.dest", 7);
    Messages.clear();
    // With updater7.dest present the lookup succeeds. The fake device never answers, so some other
    // message is shown, but not the missing-file one.
    d->Update(); // past the files: the silent device then fails the transfer
    EXPECT_THAT(Messages, ::testing::Not(::testing::Contains(::testing::HasSubstr("Update File not found"))));
    EXPECT_FALSE(Messages.empty());
    std::filesystem::remove_all(folder);
    devices::FirmwareFolder = devices::ProgramFirmwareFolder;
}
