// Controllers added by address: made as a discovery report would make them, aimed at the address
// given even when it is routed, refused where a listed device already is, and replaced when
// discovery reports a device at their address. On the test model, fixed adapters, the in-memory
// network and virtual time.
#include "devices/QV.ManualDevices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "devicelink/IPInfo.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "foundation/Exceptions.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/TestDeviceModel.h"

using namespace devices;
using foundation::IPtr;
using foundation::Supports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TTestDeviceModel;

namespace {

// Device type registered with the test model in the constructor; Announce's default devtype "40"
// is this code in text, so reports with that default make a device, while type 99 has no model.
constexpr TQVDeviceType Code = 40;

// Records each server notification as "added:" or "removed:" followed by the device serial; any
// action other than dnAdded is logged as a removal. QueryOwnInterface offers IQV_DeviceNotifier
// and passes every other interface ID to the base object.
class TNotifyLog : public foundation::TIaAObject, public virtual IQV_DeviceNotifier {
public:
    foundation::HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<IQV_DeviceNotifier>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    void DeviceNotify(IQV_Server*, IDevice* Device, TDeviceNotification Action) override {
        Log.push_back(std::string(Action == dnAdded ? "added:" : "removed:") + Device->GetSerialNumber());
    }
    std::vector<std::string> Log;
};

class ManualDevicesTest : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"192.168.1.10", "255.255.255.0"}}}}};
    IPtr<TNotifyLog> Log{foundation::Make<TNotifyLog>()};
    std::vector<std::string> Errors;
    std::optional<testsupport::TDeviceStack<testsupport::dsRegistry>> Stack;

    // The stack is built before the test model and the registry are set up. The manual-device
    // watch starts before the media are created, and the log is registered last, so it hears only
    // the tests' own additions and removals.
    ManualDevicesTest() {
        Net.Addresses = {"127.0.0.1", "192.168.1.10"};
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        Stack.emplace();
        testsupport::RegisterTestModel(Code);
        TDNSServices::CreateClass(2);
        WatchManualDevices(); // before the media, as the devices window does
        CreateMedias();
        QVServer()->RegisterDeviceNotification(Log.get());
    }
    // Teardown runs in reverse: the log is unregistered and the manual watch dropped before the
    // stack goes, and then no test-model device may still be alive.
    ~ManualDevicesTest() override {
        QVServer()->UnregisterDeviceNotification(Log.get());
        ForgetManualDevices();
        Stack.reset();
        platform::SetExceptionHandler({});
        EXPECT_EQ(TTestDeviceModel::Alive, 0);
    }

    // Follows the device's Ethernet interface to its OSC server, taken as a UDP server, and
    // formats it as "ip:port", the same form as a manual device's serial.
    static std::string Destination(IDevice* D) {
        auto udp = Supports<osc::IOSCServer_UDP>(D->getHwIntfByMedia("Ethernet")->GetOSCServer());
        return udp->GetIPAddr() + ":" + std::to_string(udp->GetFPort());
    }
    // Returns the exception text, or an empty string when the device was added, so a test can
    // assert on the wording of a refusal.
    static std::string Refusal(TQVDeviceType ACode, const std::string& AAddress, uint16_t APort) {
        try {
            AddDeviceByAddress(ACode, AAddress, APort);
        } catch (const foundation::Exception& e) {
            return e.what();
        }
        return "";
    }
    // A discovery report through the registry, as the querier hands one over.
    static void Announce(const std::string& AIP, const std::string& AHardAddr,
                         const std::string& ADevType = "40", const std::string& AServiceType = "_osc._udp") {
        // Serial "0A1B"-style hard_addr, devtype and an ip0 with a /24 mask; port 9000 and address
        // AIP become the service's endpoint.
        auto s = std::make_shared<TDNSService>(
            "px", AServiceType, "local", "px.local", 9000, AIP,
            TStringsData{{"hard_addr", AHardAddr}, {"devtype", ADevType}, {"ip0", AIP + "|255.255.255.0|1"}});
        // Calls ServiceChanged directly, bypassing the querier's timer, so the server has already
        // reacted when Announce returns.
        TDNSServices::Instance()->ServiceChanged(saAdded, s);
    }
};

} // namespace

TEST_F(ManualDevicesTest, CarriesTheStringsOfAReport) {
    EXPECT_EQ(ManualDeviceStrings(18, "PX-40", "10.1.2.3", 9000),
              (TStringsData{{"devtype", "18"},
                            {"hard_addr", "10.1.2.3:9000"},
                            {"name", "PX-40 10.1.2.3"},
                            {"ip0", "10.1.2.3|255.255.255.255|1"},
                            {"service_port", "9000"},
                            {"service_ip", "10.1.2.3"}}));
}

TEST_F(ManualDevicesTest, JoinsTheServerAimedAtTheAddressEvenWhenRouted) {
    for (const char* address : {"192.168.1.77", "172.16.5.5"}) { // on eth0's network; routed
        SCOPED_TRACE(address);
        IPtr<IDevice> d = AddDeviceByAddress(Code, address, 9100);
        const std::string serial = std::string(address) + ":9100";
        EXPECT_EQ(QVServer()->getDevicesSN(serial), d);
        EXPECT_EQ(d->GetName(), std::string("Test-40 ") + address);
        EXPECT_EQ(d->getStringsValue("ip0"), std::string(address) + "|255.255.255.255|1");
        EXPECT_EQ(Destination(d.get()), serial);
        EXPECT_TRUE(d->getHwIntfByMedia("Ethernet")->GetReceivedStrings());
    }
    // Nothing takes them away while discovery runs.
    Loop.Advance(60000);
    EXPECT_EQ(QVServer()->GetDevicesCount(), 2);
    EXPECT_THAT(Errors, IsEmpty());
}

TEST_F(ManualDevicesTest, RefusesAnAddressInUseAndTypesWithoutModel) {
    AddDeviceByAddress(Code, "192.168.1.77", 9100);
    Announce("192.168.1.80", "0A1B");
    // The address is refused even with port 9200 against 9100, so an address in use blocks a
    // device whatever the port.
    EXPECT_THAT(Refusal(Code, "192.168.1.77", 9200),
                ::testing::HasSubstr("already uses the address 192.168.1.77"));
    EXPECT_THAT(Refusal(Code, "192.168.1.80", 9000),
                ::testing::HasSubstr("already uses the address 192.168.1.80"));
    EXPECT_THAT(Refusal(99, "192.168.1.90", 9000),
                ::testing::HasSubstr("No device model is known for type 99"));
    // Two devices: the manual one at .77 and the one discovered at .80; none of the three refusals
    // added one.
    EXPECT_EQ(QVServer()->GetDevicesCount(), 2);
    EXPECT_EQ(Refusal(Code, "192.168.1.90", 9000), "");
}

TEST_F(ManualDevicesTest, ADiscoveredDeviceAtItsAddressReplacesItAfterItLeft) {
    AddDeviceByAddress(Code, "192.168.1.77", 9000);
    AddDeviceByAddress(Code, "192.168.1.78", 9000);
    Log->Log.clear();
    Announce("192.168.1.77", "0A1B");
    // The removal of the manual device is reported before the addition of the discovered one, and
    // the serial of the removed device includes its port.
    EXPECT_THAT(Log->Log, ElementsAre("removed:192.168.1.77:9000", "added:0A1B"));
    EXPECT_EQ(Destination(QVServer()->getDevicesSN("0A1B").get()), "192.168.1.77:9000");
    // The other one stays, and the replaced one is not removed twice.
    Log->Log.clear();
    // A second report of the same hard address changes nothing and sends no notification.
    Announce("192.168.1.77", "0A1B");
    EXPECT_THAT(Log->Log, IsEmpty());
    EXPECT_TRUE(QVServer()->getDevicesSN("192.168.1.78:9000"));
    EXPECT_THAT(Errors, IsEmpty());
}

// A report from its address that makes no device (no hardware address, a type without a model or
// none at all, another service of that host) leaves it in place.
TEST_F(ManualDevicesTest, AReportThatMakesNoDeviceLeavesIt) {
    AddDeviceByAddress(Code, "192.168.1.77", 9000);
    struct TCase {
        const char *hardAddr, *devType, *serviceType;
    };
    // The cases are: no hard address, a type without a model, a devtype that is not a number, and
    // a service type that is not browsed for devices.
    const TCase cases[] = {{"", "40", "_osc._udp"},
                           {"0A1B", "99", "_osc._udp"},
                           {"0A1B", "PX", "_osc._udp"},
                           {"0A1B", "40", "_http._tcp"}};
    Log->Log.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hardAddr << " " << c.devType << " " << c.serviceType);
        Announce("192.168.1.77", c.hardAddr, c.devType, c.serviceType);
        // After each case, the manual device is still found under its serial and is the only
        // device.
        EXPECT_TRUE(QVServer()->getDevicesSN("192.168.1.77:9000"));
        EXPECT_EQ(QVServer()->GetDevicesCount(), 1);
    }
    EXPECT_THAT(Log->Log, IsEmpty());
    EXPECT_THAT(Errors, IsEmpty());
}
