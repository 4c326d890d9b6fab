// The device server and its media without sockets: registry reports handed to the Ethernet
// medium, fixed adapters, the in-memory network, the fake USB bridge library and virtual time.
#include "devices/QV.Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "devicelink/IPInfo.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Media.USB.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "osc/SerialCODEC.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUSB.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/FakeMedia.h"
#include "tests/support/TestDeviceModel.h"
#include "usb/D2XXUnit.h"

using namespace devices;
using foundation::IPtr;
using foundation::Make;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TTestDeviceModel;

namespace {

// Codes of the test model: Ethernet only, Ethernet and USB, and one that a wrapped "devtype"
// would hit (274 & 255).
constexpr TQVDeviceType EtherCode = 40, USBCode = 41, WrapCode = 18;

// Records each device notification it gets as "added:" or "removed:" followed by the device's
// serial. The OnNotify hook runs after the entry is logged, so a test can act from inside a
// notification and read its own entry with Log.back().
class TNotifyLog : public foundation::TIaAObject, public virtual IQV_DeviceNotifier {
public:
    // Answers for IQV_DeviceNotifier itself and passes any other interface id on to the base
    // object.
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<IQV_DeviceNotifier>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    void DeviceNotify(IQV_Server*, IDevice* Device, TDeviceNotification Action) override {
        // A device with no hard_addr has an empty serial, so its entry is just "added:" or
        // "removed:", which the re-entrancy tests below rely on.
        Log.push_back(std::string(Action == dnAdded ? "added:" : "removed:") + Device->GetSerialNumber());
        if (OnNotify) OnNotify();
    }
    std::vector<std::string> Log;
    std::function<void()> OnNotify;
};

// Holds the new notifier through an IPtr so that it lives for as long as the test keeps this
// pointer.
IPtr<TNotifyLog> NewNotifyLog() {
    return IPtr<TNotifyLog>(Make<TNotifyLog>());
}

// Builds an announcement for instance "px" on host "px.local" in domain "local". FIntf is set to 3
// so that a test can check that the interface index reaches the device's user data.
TDNSService Service(TStringsData Txt, const std::string& IP = "192.168.1.50", uint16_t Port = 9000,
                    const std::string& Type = "_osc._udp") {
    TDNSService s("px", Type, "local", "px.local", Port, IP, std::move(Txt));
    s.FIntf = 3;
    return s;
}

// hard_addr is always the first pair, and tests overwrite txt[0].Value to give each announcement
// its own serial. The default devtype "40" is EtherCode.
TStringsData Txt(const std::string& Name = "Unit", const std::string& DevType = "40") {
    return {{"hard_addr", "0A1B"}, {"devtype", DevType}, {"name", Name}};
}

class QVServerTest : public ::testing::Test {
protected:
    QVServerTest() {
        // Exceptions and shown messages are collected into Errors, so a test can assert that
        // nothing went wrong silently.
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Errors.push_back(t); };
        // The fake D2XX library is given the FT map of simulated bridges and a callback that moves
        // virtual time on by 1000.
        platform::testing::InstallFakeD2XX(&FT, [this] { Loop.Advance(1000); });
        // The stack is built only after the fakes it uses are installed.
        Stack.emplace();
        testsupport::RegisterTestModel(EtherCode);
        testsupport::RegisterTestModel(USBCode, true);
        testsupport::RegisterTestModel(WrapCode);
        // The media are created after the three test models are registered.
        CreateMedias();
        // The fixture's own Log hears every device added or removed from here on, including the
        // replay of already known devices.
        Server()->RegisterDeviceNotification(Log.get());
    }
    ~QVServerTest() override {
        // The stack goes first, while the fake D2XX is still installed; only then is the fake
        // removed.
        Stack.reset();
        platform::testing::InstallFakeD2XX(nullptr);
        platform::SetExceptionHandler({});
        // A leak check: every device model built during the test must be freed by now.
        EXPECT_EQ(TTestDeviceModel::Alive, 0);
    }

    static IQV_Server* Server() { return QVServer(); }
    static void Report(TServiceAction A, const TDNSService& S) {
        // Goes straight to the Ethernet medium, bypassing the DNS registry, so no real discovery
        // runs.
        TQVMediaEthernet::Current()->ServiceChanged(A, S);
    }
    static IPtr<IQV_Media_Intf_Ethernet> Ether(IDevice* D) {
        return Supports<IQV_Media_Intf_Ethernet>(D->getHwIntfByMedia("Ethernet"));
    }
    static IPtr<osc::IOSCServer_UDP> Udp(IDevice* D) {
        return Supports<osc::IOSCServer_UDP>(Ether(D)->GetOSCServer());
    }
    static std::string Destination(IDevice* D) {
        auto udp = Udp(D);
        return udp->GetIPAddr() + ":" + std::to_string(udp->GetFPort());
    }
    // A device of the model, not listed.
    static IPtr<IDevice> NewDevice(TQVDeviceType Code = EtherCode) {
        // The device is made by its model's factory but not added to the server, so it is not
        // listed.
        IPtr<IDevice> d;
        CreateDeviceOfType(Code, d);
        return d;
    }

    // Virtual time; timers fire only when a test calls Advance.
    platform::testing::TVirtualLoop Loop;
    // Records every UDP send; Take returns the sends since the last call and clears them.
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"192.168.1.10", "255.255.255.0"}}}}};
    std::map<std::string, platform::testing::TFakeFTDevice> FT;
    // Optional so that the destructor can tear the stack down before the fakes it depends on.
    std::optional<testsupport::TDeviceStack<testsupport::dsUSB | testsupport::dsD2XX>> Stack;
    IPtr<TNotifyLog> Log = NewNotifyLog();
    std::vector<std::string> Errors;
};

} // namespace

// ---- Ethernet medium

TEST_F(QVServerTest, ReportsCreateApplyIgnoreOrRemoveByActionAndWhatIsKnown) {
    // The table reads: an unknown device is created by any action except removal. A known device
    // takes the new strings on added or changed. On redetected it takes them only while rebooting,
    // and on removed it leaves only when it is not rebooting.
    enum TOutcome { Created, Applied, Ignored, Removed, Nothing };
    struct TCase {
        TServiceAction Action;
        bool Known, Rebooting;
        TOutcome Outcome;
    };
    const TCase cases[] = {
        {saAdded, false, false, Created},      {saChanged, false, false, Created},
        {saRedetected, false, false, Created}, {saRemoved, false, false, Nothing},
        {saAdded, true, false, Applied},       {saChanged, true, false, Applied},
        {saRedetected, true, false, Ignored},  {saRedetected, true, true, Applied},
        {saRemoved, true, false, Removed},     {saRemoved, true, true, Ignored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "action " << c.Action << " known " << c.Known << " rebooting " << c.Rebooting);
        // Switching the server off empties the list, so each case starts with no device.
        Server()->SetActive(false);
        Log->Log.clear();
        if (c.Known) {
            Report(saAdded, Service(Txt("Old")));
            ASSERT_EQ(Server()->GetDevicesCount(), 1);
            // Restart puts the device into its rebooting state, which the Ignored case checks.
            if (c.Rebooting) Server()->getDevices(0)->Restart();
            // Clears the log so that only the notifications caused by the case's own report are
            // counted.
            Log->Log.clear();
        }
        Report(c.Action, Service(Txt("New")));
        IPtr<IDevice> d = Server()->getDevicesSN("0A1B");
        switch (c.Outcome) {
        case Created:
            ASSERT_TRUE(d);
            EXPECT_EQ(d->GetName(), "New");
            EXPECT_THAT(Log->Log, ElementsAre("added:0A1B"));
            break;
        case Applied:
            ASSERT_TRUE(d);
            EXPECT_EQ(d->GetName(), "New");
            EXPECT_FALSE(d->IsRebooting()); // heard again: the reboot wait ends
            EXPECT_THAT(Log->Log, IsEmpty());
            break;
        case Ignored:
            ASSERT_TRUE(d);
            EXPECT_EQ(d->GetName(), "Old");
            EXPECT_EQ(d->IsRebooting(), c.Rebooting);
            EXPECT_THAT(Log->Log, IsEmpty());
            break;
        case Removed:
            EXPECT_FALSE(d);
            EXPECT_THAT(Log->Log, ElementsAre("removed:0A1B"));
            break;
        case Nothing:
            EXPECT_FALSE(d);
            EXPECT_THAT(Log->Log, IsEmpty());
            break;
        }
    }
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(QVServerTest, ServicesThatNameNoKnownModelCreateNothing) {
    const TDNSService services[] = {
        Service(Txt(), "192.168.1.50", 9000, "_OSC._udp"),
        Service({{"devtype", "40"}, {"name", "x"}}),
        Service({{"hard_addr", ""}, {"devtype", "40"}}),
        Service(Txt("Unit", "99")),  // no model
        Service(Txt("Unit", "274")), // not 8-bit: never type 18
        Service(Txt("Unit", "-1")),
        Service(Txt("Unit", "40x")),
        Service(Txt("Unit", " 40")),
        Service(Txt("Unit", "")),
        Service(Txt("Unit", "0040")),
    };
    // Every action that could create a device is tried on each service.
    for (const auto& s : services)
        for (TServiceAction a : {saAdded, saChanged, saRedetected})
            Report(a, s);
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
    EXPECT_THAT(Log->Log, IsEmpty());
}

// Forged announcements each asking for a device: the list stops at its cap without building a
// device model for those it refuses, and the devices listed keep working.
TEST_F(QVServerTest, TheListStopsAtItsCapWithoutBuildingTheRefusedDevices) {
    for (int i = 0; i < MaxListedDevices + 20; ++i) {
        auto txt = Txt("Unit" + std::to_string(i));
        // Serials F0, F1, …, so each report names a new device.
        txt[0].Value = "F" + std::to_string(i);
        Report(saAdded, Service(txt));
    }
    EXPECT_EQ(Server()->GetDevicesCount(), MaxListedDevices);
    // Alive equal to the cap shows that the refused reports never built a model.
    EXPECT_EQ(TTestDeviceModel::Alive, MaxListedDevices);
    // F<cap> is the first serial refused.
    EXPECT_FALSE(Server()->getDevicesSN("F" + std::to_string(MaxListedDevices)));
    auto first = Server()->getDevicesSN("F0");
    ASSERT_TRUE(first);
    auto txt = Txt("Renamed");
    txt[0].Value = "F0";
    // A device already listed still takes changes while the list is full.
    Report(saChanged, Service(txt));
    EXPECT_EQ(first->GetName(), "Renamed");
    IPtr<IDevice> extra = NewDevice();
    // A direct AddDevice is refused at the cap as well.
    Server()->AddDevice(extra.get());
    EXPECT_EQ(Server()->GetDevicesCount(), MaxListedDevices);
}

TEST_F(QVServerTest, AnAddedDeviceGetsTheTxtStringsThenPortAndAddress) {
    Report(saAdded,
           Service({{"hard_addr", "0A1B"}, {"devtype", "40"}, {"ip0", "192.168.1.50|255.255.255.0|1"}}));
    IPtr<IDevice> d = Server()->getDevicesSN("0A1B");
    ASSERT_TRUE(d);
    std::vector<TStringPair> strings;
    for (int32_t i = 0; i < d->GetStringsCount(); ++i)
        strings.push_back(d->getStringsPair(i));
    // The announced strings keep their order, and service_port and service_ip from the
    // announcement are appended after them.
    EXPECT_EQ(strings, (TStringsData{{"hard_addr", "0A1B"},
                                     {"devtype", "40"},
                                     {"ip0", "192.168.1.50|255.255.255.0|1"},
                                     {"service_port", "9000"},
                                     {"service_ip", "192.168.1.50"}}));
    auto eth = Ether(d.get());
    EXPECT_EQ(eth->GetHardwareAddress(), "0A1B");
    EXPECT_TRUE(eth->GetReceivedStrings());
    // The user data carries the announcement's instance name and interface index.
    auto* user = dynamic_cast<TEtherUserData*>(eth->GetUserData());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->Instance, "px");
    EXPECT_EQ(user->Intf, 3);
    EXPECT_EQ(Destination(d.get()), "192.168.1.50:9000");
    EXPECT_TRUE(eth->IsActive());
    EXPECT_TRUE(eth->CanReachDevice());
    // SameObject compares object identity, not value.
    EXPECT_TRUE(SameObject(eth->Media(), IPtr<IQV_Media>(TQVMediaEthernet::Current())));
    // The interface stands for its transport.
    EXPECT_TRUE(SameObject(Supports<osc::IOSCServer>(eth), eth->GetOSCServer()));
}

// The last reference goes with the removal; the end of the report must not touch the device.
TEST_F(QVServerTest, ARemovalReportOutlivesTheLastReference) {
    Report(saAdded, Service(Txt()));
    // After the report only the list holds the device model.
    ASSERT_EQ(TTestDeviceModel::Alive, 1);
    Report(saRemoved, Service(Txt()));
    EXPECT_EQ(TTestDeviceModel::Alive, 0);
    EXPECT_THAT(Log->Log, ElementsAre("added:0A1B", "removed:0A1B"));
}

// ---- Ethernet interface: the strings

TEST_F(QVServerTest, IpStringsFillTheirSlotsAndMalformedOnesKeepWhatCameBefore) {
    IPtr<IDevice> d = NewDevice();
    auto eth = Ether(d.get());
    int changes = 0;
    // Counts each media-changed message the device sends, to show which strings actually change
    // something.
    d->MsgServer()->RegisterMsgHandler(
        foundation::msgDevMediaChanged, [&](auto*, auto&, void*, auto&) { ++changes; }, Log.get(), nullptr);

    eth->InitFromNetwork({{"ip0", "192.168.1.50|255.255.255.0|0"}, {"ip1", "10.0.0.5|255.0.0.0|10.0.0.1|0"}});
    EXPECT_EQ(eth->getIPPair(0), (TIPPair{"192.168.1.50", "255.255.255.0", "0.0.0.0", false}));
    EXPECT_EQ(eth->getIPPair(1), (TIPPair{"10.0.0.5", "255.0.0.0", "10.0.0.1", true}));
    EXPECT_EQ(changes, 2);
    eth->InitFromNetwork({{"ip0", "192.168.1.50|255.255.255.0|0"}});
    EXPECT_EQ(changes, 2); // the same pair again is no change
    eth->InitFromNetwork({{"ip0", "192.168.1.51|255.255.255.0"}});
    EXPECT_EQ(eth->getIPPair(0), (TIPPair{"192.168.1.51", "255.255.255.0", "0.0.0.0", true}));

    const TIPPair slot1 = eth->getIPPair(1);
    // Malformed strings: too few or too many fields, a gateway that is not an address, an empty
    // flag, an address that is not an address, port 70000, port 0, a port with letters, and a host
    // name as service_ip.
    const TStringPair malformed[] = {
        {"ip1", "10.0.0.9"},
        {"ip1", "10.0.0.9|255.0.0.0|10.0.0.1|1|1"},
        {"ip1", "10.0.0.9|255.0.0.0|x"},
        {"ip1", "10.0.0.9|255.0.0.0|10.0.0.1|"},
        {"ip1", "not.an.address|255.0.0.0|1"},
        {"service_port", "70000"},
        {"service_port", "0"},
        {"service_port", "90x"},
        {"service_ip", "px.local"},
    };
    int n = 0;
    for (const auto& bad : malformed) {
        SCOPED_TRACE(bad.Field + "=" + bad.Value);
        const std::string ip0 = "192.168.1." + std::to_string(60 + n++);
        // The valid ip1, service_port and service_ip come after the malformed string. The
        // expectations show that they are not applied: slot 1 keeps its old pair and no
        // destination is set.
        eth->InitFromNetwork({{"ip0", ip0 + "|255.255.255.0|1"},
                              bad,
                              {"ip1", "10.0.0.77|255.0.0.0|1"},
                              {"service_port", "9000"},
                              {"service_ip", ip0}});
        EXPECT_EQ(eth->getIPPair(0).IP, ip0);
        EXPECT_EQ(eth->getIPPair(1), slot1);
        EXPECT_EQ(Destination(d.get()), "0.0.0.0:0");
    }
    EXPECT_THAT(Errors, IsEmpty());
}

// Which address the transport is aimed at. Our adapter: 192.168.1.10/24.
TEST_F(QVServerTest, TheDestinationFollowsReachabilityOfBothSlots) {
    // The masks given to the device do not matter here; reachability is judged against our
    // adapter's /24. LL is a link-local address.
    const std::string Near0 = "192.168.1.50", Near1 = "192.168.1.60", Far = "10.9.9.9", LL = "169.254.1.1";
    struct TCase {
        const char* Name;
        std::string Announced, Ip0, Ip1;
        bool Preset; // the transport already has a destination (192.168.1.99:7000)
        std::string Expected;
    };
    // From the table: an announced slot 0 is used only if it is reachable. An announced slot 1 is
    // used only while slot 0 is unreachable or link-local. An announced link-local slot 0 is used
    // unless the transport already has a destination and slot 1 is reachable, in which case the
    // preset stays.
    const TCase cases[] = {
        {"announced is slot 0, reachable", Near0, Near0, "0.0.0.0", false, Near0 + ":9000"},
        {"announced is slot 0, unreachable", Far, Far, Near1, false, "0.0.0.0:0"},
        {"announced is slot 1, slot 0 unreachable", Near1, Far, Near1, false, Near1 + ":9000"},
        {"announced is slot 1, slot 0 reachable", Near1, Near0, Near1, false, "0.0.0.0:0"},
        {"announced elsewhere, slot 1 unreachable", Near1, Far, Far, false, "0.0.0.0:0"},
        {"announced is slot 1, slot 0 link-local", Near1, LL, Near1, false, Near1 + ":9000"},
        {"slot 0 link-local, slot 1 reachable, no destination", LL, LL, Near1, false, LL + ":9000"},
        {"announced is slot 0, both reachable, destination set", Near0, Near0, Near1, true, Near0 + ":9000"},
        {"slot 0 link-local, slot 1 reachable, destination set", LL, LL, Near1, true, "192.168.1.99:7000"},
        {"slot 0 link-local, slot 1 unreachable, destination set", LL, LL, Far, true, LL + ":9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IPtr<IDevice> d = NewDevice();
        if (c.Preset) Udp(d.get())->SetUDP(8000, 7000, "192.168.1.99");
        Ether(d.get())->InitFromNetwork({{"ip0", c.Ip0 + "|255.255.0.0|1"},
                                         {"ip1", c.Ip1 + "|255.255.0.0|1"},
                                         {"service_port", "9000"},
                                         {"service_ip", c.Announced}});
        EXPECT_EQ(Destination(d.get()), c.Expected);
    }
}

TEST_F(QVServerTest, IPPairUsedAndSetIPPair) {
    IPtr<IDevice> d = NewDevice();
    auto eth = Ether(d.get());
    // With no strings the used pair is empty and the interface is inactive.
    EXPECT_EQ(eth->IPPairUsed(), TIPPair{});
    EXPECT_FALSE(eth->IsActive());
    eth->InitFromNetwork({{"ip0", "10.9.9.9|255.0.0.0|1"}, {"ip1", "192.168.1.60|255.255.255.0|1"}});
    // Slot 1 is on our /24 and slot 0 is not, so the reachable one wins although it comes second.
    EXPECT_EQ(eth->IPPairUsed().IP, "192.168.1.60"); // the reachable one first
    eth->InitFromNetwork({{"ip1", "10.9.9.8|255.0.0.0|1"}});
    EXPECT_EQ(eth->IPPairUsed().IP, "10.9.9.9"); // else the first configured
    EXPECT_FALSE(eth->CanReachDevice());

    Udp(d.get())->SetUDP(8000, 7000, "192.168.1.99");
    // Drops earlier sends so that only the two setIPPair calls are counted.
    Net.Take();
    eth->setIPPair(0, TIPPair{"1.2.3.4", "255.0.0.0", "1.2.3.1", false}); // slot 0: only the flag
    EXPECT_EQ(eth->getIPPair(0), (TIPPair{"10.9.9.9", "255.0.0.0", "0.0.0.0", false}));
    eth->setIPPair(1, TIPPair{"10.0.0.5", "255.0.0.0", "10.0.0.1", true});
    EXPECT_EQ(eth->getIPPair(1), (TIPPair{"10.0.0.5", "255.0.0.0", "10.0.0.1", true}));
    auto sent = Net.Take();
    // One send per setIPPair call; the second, for slot 1, goes to the preset destination.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].ToAddress, "192.168.1.99");
    EXPECT_EQ(sent[1].ToPort, 7000);
    IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
    m->FromOSCBytes(TBytes(sent[1].Data.begin(), sent[1].Data.end()), false);
    EXPECT_EQ(m->GetOSCMethodAddress(), "/osc/setNetInfo");
    ASSERT_EQ(m->GetOSCParameterCount(), 5);
    EXPECT_EQ(m->getParameters(1)->GetAsInt(), 167772165);
    EXPECT_EQ(m->getParameters(2)->GetAsInt(), -16777216);
    EXPECT_EQ(m->getParameters(3)->GetAsInt(), 167772161);
    EXPECT_TRUE(m->getParameters(4)->GetAsBool());
    // Only slots 0 and 1 exist; any other index throws EListError.
    EXPECT_THROW(eth->setIPPair(2, TIPPair{}), osc::EListError);
    EXPECT_THROW(eth->getIPPair(-1), osc::EListError);
}

// ---- Server

namespace {

// Logs its lifetime: started when built, "legacy discover" on each SendDiscover, freed when
// destroyed. The log is held by reference, so it must outlive the fake.
class TFakeLegacy : public TQVDeprecatedServer {
public:
    explicit TFakeLegacy(std::vector<std::string>& ALog) : Log(ALog) { Log.push_back("legacy started"); }
    ~TFakeLegacy() override { Log.push_back("legacy freed"); }
    void SendDiscover() override { Log.push_back("legacy discover"); }
    std::vector<std::string>& Log;
};

} // namespace

TEST_F(QVServerTest, ANewNotifierHearsTheKnownDevicesFirstAndRemovalsLater) {
    auto a = NewDevice(), b = NewDevice();
    // hard_addr becomes the serial the list is searched by.
    a->RefreshFromNetwork({{"hard_addr", "A"}});
    b->RefreshFromNetwork({{"hard_addr", "B"}});
    Server()->AddDevice(a.get());
    Server()->AddDevice(b.get());
    Server()->AddDevice(a.get()); // no duplicates
    EXPECT_EQ(Server()->GetDevicesCount(), 2);
    EXPECT_TRUE(SameObject(Server()->getDevicesSN("B"), b));
    // Two devices, so index 2 is out of range.
    EXPECT_THROW(Server()->getDevices(2), osc::EListError);

    auto late = NewNotifyLog();
    Server()->RegisterDeviceNotification(late.get());
    // The second registration does not replay the list again: only two entries follow.
    Server()->RegisterDeviceNotification(late.get());
    // The known devices are replayed to a new notifier in list order.
    EXPECT_THAT(late->Log, ElementsAre("added:A", "added:B"));

    b->Restart();
    // b is rebooting after Restart, so the removal is refused.
    Server()->RemoveDevice(b.get()); // rebooting: stays
    EXPECT_EQ(Server()->GetDevicesCount(), 2);
    // Switching off removes every device, the rebooting one too, and notifies each in list order.
    Server()->SetActive(false);
    EXPECT_THAT(late->Log, ElementsAre("added:A", "added:B", "removed:A", "removed:B"));
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
    Server()->UnregisterDeviceNotification(late.get());
}

TEST_F(QVServerTest, ANotifierUnregisteredDuringANotificationIsNotCalled) {
    auto first = NewNotifyLog(), second = NewNotifyLog();
    Server()->RegisterDeviceNotification(first.get());
    Server()->RegisterDeviceNotification(second.get());
    // first is registered before second; the test expects first to be told first and to unregister
    // second before second's turn.
    first->OnNotify = [&] { Server()->UnregisterDeviceNotification(second.get()); };
    auto d = NewDevice();
    Server()->AddDevice(d.get());
    // The device has no hard_addr, so its serial is empty.
    EXPECT_THAT(first->Log, ElementsAre("added:"));
    EXPECT_THAT(second->Log, IsEmpty());
    Server()->UnregisterDeviceNotification(first.get());
}

// A notifier that removes or adds a device again while it is told: the others hear the newer
// event from inside and then nothing out of date; a new notifier hears no addition after the
// removal either.
TEST_F(QVServerTest, NotifiersHearNothingOutOfDateWhenOneChangesTheList) {
    auto a = NewDevice(), b = NewDevice();
    a->RefreshFromNetwork({{"hard_addr", "A"}});
    b->RefreshFromNetwork({{"hard_addr", "B"}});
    auto second = NewNotifyLog();
    Server()->RegisterDeviceNotification(second.get());

    // The fixture's Log was registered first, so it hears "added:A" first and removes A from
    // inside that notification. second then hears only the removal and never the stale addition.
    Log->OnNotify = [&] {
        if (Log->Log.back() == "added:A") Server()->RemoveDevice(a.get());
    };
    Server()->AddDevice(a.get());
    EXPECT_THAT(second->Log, ElementsAre("removed:A"));
    EXPECT_EQ(Server()->GetDevicesCount(), 0);

    Log->OnNotify = nullptr;
    Server()->AddDevice(a.get());
    second->Log.clear();
    // The reverse case: re-adding A from inside the removal leaves second hearing only the
    // addition.
    Log->OnNotify = [&] {
        if (Log->Log.back() == "removed:A") Server()->AddDevice(a.get());
    };
    Server()->RemoveDevice(a.get());
    EXPECT_THAT(second->Log, ElementsAre("added:A"));
    EXPECT_EQ(Server()->GetDevicesCount(), 1);

    Log->OnNotify = nullptr;
    Server()->AddDevice(b.get());
    auto late = NewNotifyLog();
    // While the list is replayed to late, its handler removes B after A is replayed. late then
    // hears that removal and no addition of B.
    late->OnNotify = [&] {
        if (late->Log.back() == "added:A") Server()->RemoveDevice(b.get());
    };
    Server()->RegisterDeviceNotification(late.get());
    EXPECT_THAT(late->Log, ElementsAre("added:A", "removed:B"));
    Server()->UnregisterDeviceNotification(late.get());
    Server()->UnregisterDeviceNotification(second.get());
}

// A device fresh from its factory, not counted yet, is kept by the list it joins.
TEST_F(QVServerTest, AnUncountedDeviceJoinsAListThatIsNotEmpty) {
    auto listed = NewDevice();
    Server()->AddDevice(listed.get());
    // Nothing in the test keeps a reference to this device; Alive staying at 2 shows the list kept
    // it rather than freeing it.
    IDevice* fresh = Make<TTestDeviceModel>(testsupport::TestModelInfo(EtherCode), false)->Device();
    Server()->AddDevice(fresh);
    EXPECT_EQ(Server()->GetDevicesCount(), 2);
    EXPECT_EQ(TTestDeviceModel::Alive, 2);
}

TEST_F(QVServerTest, SwitchingOnStartsTheLegacyDiscoveryAndAsksItAndEveryMedium) {
    std::vector<std::string> log;
    // The hook hands the server a fake legacy discovery that writes into the local log.
    TQV_Server::StartHook = [&](TQV_Server&) { return std::make_unique<TFakeLegacy>(log); };
    Server()->SetActive(true);
    // Cleared at once, since log is local and later activations must not reach it.
    TQV_Server::StartHook = nullptr;
    EXPECT_TRUE(Server()->GetActive());
    EXPECT_THAT(log, ElementsAre("legacy started", "legacy discover"));
    auto media = TQV_Server::Medias();
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0]->GetName(), "Ethernet");
    EXPECT_EQ(media[1]->GetName(), "USB");
    // An explicit discovery reaches the legacy server too; switching off then frees it.
    Server()->SendDiscover();
    Server()->SetActive(false);
    EXPECT_THAT(log, ElementsAre("legacy started", "legacy discover", "legacy discover", "legacy freed"));
    EXPECT_FALSE(Server()->GetActive());
}

namespace {

// A device whose disconnection runs the loop in place until told to stop.
class TSlowDevice : public TDevice {
public:
    using TDevice::TDevice;
    // Connects without any hardware.
    bool DoConnect() override { return true; }
    void DoDisconnect() override {
        // Runs the message loop in place, so posted tasks run in the middle of the disconnection.
        while (!Done)
            platform::HandleMessage();
    }
    bool Done = false;
};

} // namespace

// A second removal that arrives during the first one's disconnection removes the device once.
TEST_F(QVServerTest, ADeviceRemovedDuringItsOwnRemovalLeavesOnce) {
    // The raw pointer is kept to set Done; d holds the reference.
    auto* slow =
        Make<TSlowDevice>(nullptr, testsupport::TestModelInfo(EtherCode), foundation::NewMsgServer());
    IPtr<IDevice> d(slow);
    testsupport::AddFakeIntf(d.get());
    // Connected, so the removal below must disconnect it and enter the spinning DoDisconnect.
    ASSERT_TRUE(d->Connect());
    Server()->AddDevice(d.get());
    auto other = NewDevice();
    Server()->AddDevice(other.get());
    // Runs inside the first removal's disconnection: a second removal of the same device, then the
    // release of the loop.
    platform::Post([&] {
        Server()->RemoveDevice(d.get());
        slow->Done = true;
    });
    Server()->RemoveDevice(d.get());
    // Both devices have empty serials: two additions and exactly one removal.
    EXPECT_THAT(Log->Log, ElementsAre("added:", "added:", "removed:"));
    ASSERT_EQ(Server()->GetDevicesCount(), 1);
    EXPECT_TRUE(SameObject(Server()->getDevices(0), other));
}

// ---- USB medium

namespace {

TBytes InfoReply(const std::string& Text) {
    // An answer to "/osc/info" carrying one string of "key=value;" parts, serial-encoded the way a
    // bridge sends it.
    IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
    m->FromFootprint(osc::TOSCMethodFootprint{"/osc/info", "s", "Info", "", "Info"});
    m->getParameters(0)->SetAsString(Text);
    return osc::SerialEncode(m->AsOSCBytes());
}

} // namespace

class QVServerUSBTest : public QVServerTest {
protected:
    // Announce and withdraw a bridge with the QV vendor and product IDs, the way the USB layer
    // reports them.
    void Plug(const std::string& Serial) { Handler.DeviceArrived(QVUSBVendorID, QVUSBProductID, Serial); }
    void Unplug(const std::string& Serial) { Handler.DeviceRemoved(QVUSBVendorID, QVUSBProductID, Serial); }
    void Answer(const std::string& Serial, const TBytes& Bytes) {
        // Queues the bytes as if the bridge had sent them, then moves virtual time on by 5. The
        // tests expect the bytes to have been handled once this returns.
        auto& q = FT[Serial].RxQueue;
        q.insert(q.end(), Bytes.begin(), Bytes.end());
        Loop.Advance(5);
    }
    TUSBHandler Handler;
};

TEST_F(QVServerUSBTest, AnArrivingBridgeIsSetTo625000BaudAndAskedForItsInfo) {
    // operator[] adds a default bridge to the fake library before it is plugged.
    FT["FT1"];
    Plug("FT1");
    EXPECT_EQ(FT["FT1"].Baud, 625000u);
    EXPECT_THAT(FT["FT1"].Writes, ElementsAre(TBytes{0x23, 0x2F, 0x6F, 0x73, 0x63, 0x2F, 0x69, 0x6E, 0x66,
                                                     0x6F, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x5C}));
    // A bridge that did not open has no device object to write to.
    FT["FT2"].FailOpens = 1000;
    Plug("FT2");
    EXPECT_THAT(FT["FT2"].Writes, IsEmpty());
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
}

TEST_F(QVServerUSBTest, AnAnswerSplitOverTwoReadsMakesOneDeviceThatLeavesWithItsBridge) {
    FT["FT1"];
    Plug("FT1");
    const TBytes reply = InfoReply("hard_addr=77AA;devtype=41;name=Desk;");
    // The first 9 bytes alone make no device.
    Answer("FT1", TBytes(reply.begin(), reply.begin() + 9));
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
    Answer("FT1", TBytes(reply.begin() + 9, reply.end()));
    Answer("FT1", reply); // asked again: the device is known
    ASSERT_EQ(Server()->GetDevicesCount(), 1);
    IPtr<IDevice> d = Server()->getDevices(0);
    EXPECT_EQ(d->GetSerialNumber(), "77AA");
    EXPECT_EQ(d->GetName(), "Desk");
    auto usb = d->getHwIntfByMedia("USB");
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->GetHardwareAddress(), "FT1");
    EXPECT_TRUE(usb->GetReceivedStrings());
    EXPECT_TRUE(usb->IsActive());
    // The device talks through the bridge: its Ethernet side has heard nothing.
    auto link = Supports<osc::IOSCServer_USB>(Supports<IOSCDevice>(d)->GetOSCServer());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->GetSerialNumber(), "FT1");
    // Drops the test's reference so that unplugging frees the device.
    d = {};
    Unplug("FT1");
    EXPECT_THAT(Log->Log, ElementsAre("added:77AA", "removed:77AA"));
}

TEST_F(QVServerUSBTest, AnswersWithoutAKnownTypeOrAddressMakeNoDevice) {
    // The Ethernet device keeps the count at 1 as a baseline; each refused answer must leave it at
    // 1, and unplugging must not remove it.
    Report(saAdded, Service(Txt())); // a device found on Ethernet stays through all of this
    const std::string answers[] = {
        "hard_addr=1;devtype=99;",  // no model
        "hard_addr=2;devtype=297;", // 297 & 255 would be type 41
        "hard_addr=;devtype=41;",   // empty address
        "hard_addr;devtype=41;",    // a part without "="
        "devtype=41;name=x;",       // no address
        "hard_addr=3;devtype=41",   // the part after the last ";" is dropped
    };
    int n = 0;
    for (const auto& text : answers) {
        SCOPED_TRACE(text);
        const std::string serial = "FT" + std::to_string(++n);
        FT[serial];
        Plug(serial);
        Answer(serial, InfoReply(text));
        EXPECT_EQ(Server()->GetDevicesCount(), 1);
        Unplug(serial);
        EXPECT_EQ(Server()->GetDevicesCount(), 1);
    }
    // Only the Ethernet device was ever announced.
    EXPECT_THAT(Log->Log, ElementsAre("added:0A1B"));
}

// Media go with the server: the registry and the USB layer keep nothing that points at them.
TEST_F(QVServerUSBTest, MediaThatGoLeaveNoListenerOrReaderBehind) {
    TDNSServices::CreateClass(2);
    Server()->SendDiscover(); // the medium made before the registry listens to it from now on
    FT["FT1"];
    Plug("FT1");
    TUSBDevice* bridge = TUSBHandler::getUSBDevicesSN("FT1");
    ASSERT_NE(bridge, nullptr);
    // The medium has hooked the bridge's reads.
    ASSERT_TRUE(bridge->OnReadData());
    TDNSServices::Instance()->ServiceChanged(saAdded, std::make_shared<TDNSService>(Service(Txt())));
    ASSERT_EQ(Server()->GetDevicesCount(), 1);

    FinalizeQVServer();
    // After finalisation the bridge no longer calls into the old medium.
    EXPECT_FALSE(bridge->OnReadData());
    EXPECT_THAT(TUSBHandler::Pairs().at(TUSBPair{QVUSBVendorID, QVUSBProductID}).Listeners, IsEmpty());
    // A fresh server. Neither the old bridge's answer nor a registry report reaches it, so its
    // list stays empty.
    InstallQVServer();
    Answer("FT1", InfoReply("hard_addr=77AA;devtype=41;"));
    // The registry still searches only the one service type.
    ASSERT_EQ(TDNSServices::Instance()->SearchedTypes(), std::vector<std::string>{"_osc._udp"});
    TDNSServices::Instance()->ServiceChanged(saAdded, std::make_shared<TDNSService>(Service(Txt())));
    Loop.Advance(100);
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
    TDNSServices::DestroyClass();
}

// A device that left with its bridge, though still held elsewhere, does not keep the bridge: plugged
// back in, it answers for a new listed device.
TEST_F(QVServerUSBTest, ABridgePluggedBackAfterItsDeviceLeftMakesADeviceAgain) {
    FT["FT1"];
    Plug("FT1");
    Answer("FT1", InfoReply("hard_addr=77AA;devtype=41;"));
    ASSERT_EQ(Server()->GetDevicesCount(), 1);
    // Keeps the old device alive after it leaves with its bridge.
    IPtr<IDevice> held = Server()->getDevices(0);
    Unplug("FT1");
    EXPECT_EQ(Server()->GetDevicesCount(), 0);
    Plug("FT1");
    Answer("FT1", InfoReply("hard_addr=77AA;devtype=41;"));
    ASSERT_EQ(Server()->GetDevicesCount(), 1);
    // The replugged bridge makes a new device, not the one still held.
    EXPECT_FALSE(SameObject(Server()->getDevices(0), held));
    held = {};
}

// A rebooting device stays through the unplugging; when its bridge is back, its own transport
// keeps reading it.
TEST_F(QVServerUSBTest, ARepluggedBridgeOfAKnownDeviceStaysWithItsTransport) {
    FT["FT1"];
    Plug("FT1");
    Answer("FT1", InfoReply("hard_addr=77AA;devtype=41;"));
    ASSERT_EQ(Server()->GetDevicesCount(), 1);
    IPtr<IDevice> d = Server()->getDevices(0);
    // Rebooting, so unplugging leaves the device listed with its USB interface inactive.
    d->Restart();
    Unplug("FT1");
    EXPECT_EQ(Server()->GetDevicesCount(), 1);
    EXPECT_FALSE(d->getHwIntfByMedia("USB")->IsActive());
    FT["FT1"].Writes.clear();
    Plug("FT1");
    EXPECT_TRUE(d->getHwIntfByMedia("USB")->IsActive());
    // The info request is sent again on replugging, though the device is known.
    EXPECT_EQ(FT["FT1"].Writes.size(), 1u); // asked for its information all the same
    IPtr<osc::IOSCMethod> options = osc::CreateOSCMethod();
    options->FromFootprint(oscfp::SetOptions);
    options->getParameters(0)->SetAsInt(5);
    // A SetOptions message with the value 5 arrives over the bridge; GetOptions showing 5 proves
    // that the device's own transport reads the replugged bridge.
    Answer("FT1", osc::SerialEncode(options->AsOSCBytes()));
    EXPECT_EQ(d->GetOptions(), 5u);
    // Released before the fixture checks that every model was freed.
    d = {};
}
