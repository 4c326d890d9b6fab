// The device server against independent peers on test hosts: liblo's oscdump reads what a device's
// Ethernet interface sends, avahi and pxsim announce devices to our discovery. Everything that
// queries or announces runs inside the namespaces the tests create and remove.
#include "devices/QV.Server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "devicelink/IPInfo.h"
#include "devices/QV.Media.Ethernet.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/devices/DNSWire.h"
#include "tests/support/AvahiHost.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/NetNs.h"
#include "tests/support/TestDeviceModel.h"
#include "tests/support/WaitFor.h"

using namespace devices;
using foundation::IPtr;
using foundation::Supports;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::TChild;
using testsupport::TNetNs;

namespace {

constexpr TQVDeviceType TestCode = 40, PxsimCode = 18; // pxsim announces type 18

class TEventLog : public foundation::TIaAObject, public virtual IQV_DeviceNotifier {
public:
    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<IQV_DeviceNotifier>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    void DeviceNotify(IQV_Server*, IDevice* Device, TDeviceNotification Action) override {
        Events.push_back({platform::Now(), Action, Device->GetSerialNumber()});
    }
    struct TEvent {
        int64_t At;
        TDeviceNotification Action;
        std::string Serial;
    };
    std::vector<TEvent> Events;
};

// The device server, its media and discovery as the programs run them, on our test host.
class QVServerPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (Live) {
            static int argc = 1;
            static char name[] = "qvserver_peer_tests";
            static char* argv[] = {name, nullptr};
            App = std::make_unique<QCoreApplication>(argc, argv);
            QLoop = std::make_unique<platform::qt::TQtLoop>();
        } else {
            VLoop = std::make_unique<platform::testing::TVirtualLoop>();
        }
        if (!Us.Ok() || !Peer.Ok())
            GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
        ASSERT_TRUE(testsupport::JoinByVeth(Us, "lcA", Net + "1/24", Peer, "lcB", Net + "2/24"));
        std::filesystem::create_directories(Dir);
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
        // Every socket of this thread (discovery, the transports) is opened on our test host.
        Inside = std::make_unique<TNetNs::TEnter>(Us);
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        Stack.emplace();
        testsupport::RegisterTestModel(TestCode);
        testsupport::RegisterTestModel(PxsimCode);
    }
    void TearDown() override {
        Discover.reset();
        if (Log) QVServer()->UnregisterDeviceNotification(Log.get());
        Stack.reset();
        Inside.reset();
        platform::SetExceptionHandler({});
        QLoop.reset();
        App.reset();
        std::filesystem::remove_all(Dir);
        EXPECT_TRUE(Errors.empty()) << Errors.front();
    }

    // As the output-devices window does it.
    void StartDiscovery() {
        TDNSServices::CreateClass(2);
        TDNSServices::AddNotifyServiceChange(this, [this](TServiceAction a, TDNSService& s) {
            if (a != saRemoved) LastAnswer[s.getStringValue("hard_addr")] = platform::Now();
        });
        Log = IPtr<TEventLog>(foundation::Make<TEventLog>());
        QVServer()->RegisterDeviceNotification(Log.get());
        CreateMedias();
        QVServer()->SetActive(true);
        Discover = std::make_unique<platform::TTimer>(5000);
        Discover->OnTimer = [] { QVServer()->SendDiscover(); };
        Discover->SetEnabled(true);
    }
    // pxsim's first controller at .2:9000 on the peer, announcing itself.
    std::unique_ptr<TChild> StartPxsim(const std::string& MoreArgs = "") {
        return std::make_unique<TChild>(
            "exec " + Peer.Exec(PXSIM_PATH " --listen " + Net + "2:9000 --mdns px" + MoreArgs),
            Dir / "pxsim.log");
    }
    bool RunUntil(const std::function<bool()>& Done, int RealMs = 30000) {
        return VLoop ? testsupport::RunVirtualUntil(*VLoop, Done, RealMs)
                     : testsupport::WaitFor(Done, RealMs);
    }
    const TEventLog::TEvent* Removal(const std::string& Serial) const {
        for (const auto& e : Log->Events)
            if (e.Action == dnRemoved && e.Serial == Serial) return &e;
        return nullptr;
    }
    static std::string Destination(IDevice* D) {
        auto udp = Supports<osc::IOSCServer_UDP>(D->getHwIntfByMedia("Ethernet")->GetOSCServer());
        return udp->GetIPAddr() + ":" + std::to_string(udp->GetFPort());
    }
    // Gone 15 to 18 s after its last answer, at the registry's first sweep past 15 s.
    void ExpectRemovedAfterSilence(const std::string& Serial) {
        ASSERT_TRUE(RunUntil([&] { return Removal(Serial) != nullptr; }));
        const int64_t silence = Removal(Serial)->At - LastAnswer[Serial];
        EXPECT_GT(silence, 15000);
        EXPECT_LE(silence, 18000);
    }

    bool Live = false; // real time on Qt's loop, for conversations that wait in place
    std::unique_ptr<QCoreApplication> App;
    std::unique_ptr<platform::qt::TQtLoop> QLoop;
    std::unique_ptr<platform::testing::TVirtualLoop> VLoop;
    TNetNs Us{"lumacue-qa-" + std::to_string(::getpid())};
    TNetNs Peer{"lumacue-qb-" + std::to_string(::getpid())};
    const std::string Net = testsupport::TestNet();
    const std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("lumacue-qvserver-" + std::to_string(::getpid()));
    std::unique_ptr<TNetNs::TEnter> Inside;
    std::optional<testsupport::TDeviceStack<testsupport::dsUSB | testsupport::dsRegistry>> Stack;
    IPtr<TEventLog> Log;
    std::map<std::string, int64_t> LastAnswer;
    std::unique_ptr<platform::TTimer> Discover;
    std::vector<std::string> Errors;
};

} // namespace

// The numbers of "/osc/setNetInfo" as an independent OSC reader sees them.
TEST_F(QVServerPeers, SetIPPairSendsSetNetInfoToTheDevice) {
    if (!HaveProgram("oscdump"))
        GTEST_SKIP() << "liblo-tools is not installed (scripts/install-deps installs it)";
    const auto dumpLog = Dir / "oscdump.log";
    TChild dump(Us.Exec("oscdump -L 47310"), dumpLog);
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return testsupport::Capture(Us.Exec("ss -Hlun sport = :47310")).find("47310") !=
                   std::string::npos;
        },
        10000));
    CreateMedias(); // a device's interface is found by its medium's name
    IPtr<IDevice> device;
    CreateDeviceOfType(TestCode, device);
    ASSERT_TRUE(device);
    auto eth = Supports<IQV_Media_Intf_Ethernet>(device->getHwIntfByMedia("Ethernet"));
    ASSERT_TRUE(eth);
    Supports<osc::IOSCServer_UDP>(eth->GetOSCServer())->SetUDP(47311, 47310, "127.0.0.1");
    eth->setIPPair(1, TIPPair{"10.0.0.5", "255.0.0.0", "10.0.0.1", true});
    eth->setIPPair(0, TIPPair{"1.2.3.4", "255.0.0.0", "1.2.3.1", false});
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return ReadFile(dumpLog).find("/osc/setNetInfo iiiiF") != std::string::npos; }, 10000))
        << ReadFile(dumpLog);
    const std::string dumped = ReadFile(dumpLog);
    EXPECT_NE(dumped.find("/osc/setNetInfo iiiiT 1 167772165 -16777216 167772161"), std::string::npos)
        << dumped;
    EXPECT_NE(dumped.find("/osc/setNetInfo iiiiF 0 0 0 0"), std::string::npos) << dumped;
}

// A device announced by avahi joins our server aimed at the address and port it announced, and
// leaves when the announcement stops.
TEST_F(QVServerPeers, AnAvahiPublishedDeviceJoinsAimedAtItsAddress) {
    for (const char* p : {"avahi-daemon", "avahi-publish-service", "dbus-daemon"})
        if (!HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps installs it)";
    testsupport::TAvahiHost avahi(Peer, Dir, "unit7", "lcB");
    ASSERT_TRUE(avahi.Ready()) << avahi.Log();
    avahi.Publish("unit7", 8123,
                  "hard_addr=AV01 devtype=" + std::to_string(TestCode) + " ip0=" + Net +
                      "2\\|255.255.255.0\\|1");
    StartDiscovery();
    ASSERT_TRUE(RunUntil([&] { return bool(QVServer()->getDevicesSN("AV01")); })) << avahi.Log();
    IPtr<IDevice> d = QVServer()->getDevicesSN("AV01");
    EXPECT_EQ(d->DevType(), TestCode);
    EXPECT_EQ(Destination(d.get()), Net + "2:8123");
    auto eth = Supports<IQV_Media_Intf_Ethernet>(d->getHwIntfByMedia("Ethernet"));
    EXPECT_EQ(eth->getIPPair(0), (TIPPair{Net + "2", "255.255.255.0", "0.0.0.0", true}));
    EXPECT_TRUE(eth->CanReachDevice());
    d = {};
    avahi.Unpublish();
    ExpectRemovedAfterSilence("AV01");
}

// pxsim's controllers join; one falls silent and leaves 15 to 18 s later, one that is rebooting
// stays.
TEST_F(QVServerPeers, ASilentPxsimLeavesUnlessItIsRebooting) {
    ASSERT_EQ(testsupport::Run("ip -n " + Peer.Name() + " addr add " + Net + "3/24 dev lcB"), 0);
    auto pxsim = StartPxsim(" --count 2");
    StartDiscovery();
    ASSERT_TRUE(RunUntil([&] { return QVServer()->GetDevicesCount() == 2; })) << ReadFile(Dir / "pxsim.log");
    IPtr<IDevice> one = QVServer()->getDevices(0), two = QVServer()->getDevices(1);
    if (Destination(one.get()) != Net + "2:9000") std::swap(one, two);
    EXPECT_EQ(Destination(one.get()), Net + "2:9000");
    EXPECT_EQ(Destination(two.get()), Net + "3:9000");
    const std::string serialOne = one->GetSerialNumber(), serialTwo = two->GetSerialNumber();
    two->Restart();
    ASSERT_TRUE(two->IsRebooting());
    one = {};
    pxsim->Signal(SIGUSR1); // silent
    ExpectRemovedAfterSilence(serialOne);
    RunUntil([] { return false; }, 1000);
    EXPECT_EQ(Removal(serialTwo), nullptr);
    EXPECT_TRUE(QVServer()->getDevicesSN(serialTwo));
    // Heard again: the reboot wait ends.
    pxsim->Signal(SIGUSR1);
    ASSERT_TRUE(RunUntil([&] { return !two->IsRebooting(); }));
    EXPECT_EQ(QVServer()->GetDevicesCount(), 2);
}

namespace {

// A host on the lighting network answering for controllers that do not exist, as a responder
// would: from port 5353 to the multicast group, hop limit 255. Its socket is opened on the peer's
// test host, bound to its own address there.
class TForger {
public:
    TForger(const TNetNs& Host, const std::string& Address) {
        TNetNs::TEnter inside(Host);
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        const unsigned char ttl = 255, loop = 0;
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        ::setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(5353);
        ::inet_pton(AF_INET, Address.c_str(), &self.sin_addr);
        in_addr via = self.sin_addr;
        ::setsockopt(FFd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        Ok = FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0;
    }
    ~TForger() {
        if (FFd >= 0) ::close(FFd);
    }
    TForger(const TForger&) = delete;
    TForger& operator=(const TForger&) = delete;
    void Send(const std::vector<uint8_t>& Datagram) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        if (::sendto(FFd, Datagram.data(), Datagram.size(), 0, reinterpret_cast<sockaddr*>(&group),
                     sizeof group) == ssize_t(Datagram.size()))
            ++Sent;
    }
    bool Ok = false;
    int Sent = 0;

private:
    int FFd = -1;
};

} // namespace

// 5000 forged controllers from one host within five seconds, each a new instance, while a real
// pxsim is listed: discovery and the server stop at their caps, and pxsim's refreshes keep it
// listed through the flood and after.
TEST_F(QVServerPeers, AForgedAnswerFloodStopsAtTheCapsAndKeepsTheRealController) {
    ASSERT_EQ(testsupport::Run("ip -n " + Peer.Name() + " addr add " + Net + "4/24 dev lcB"), 0);
    auto pxsim = StartPxsim();
    StartDiscovery();
    ASSERT_TRUE(RunUntil([&] { return QVServer()->GetDevicesCount() == 1; })) << ReadFile(Dir / "pxsim.log");
    const std::string real = QVServer()->getDevices(0)->GetSerialNumber();

    TForger forger(Peer, Net + "4");
    ASSERT_TRUE(forger.Ok);
    const std::string ip0 = "ip0=" + Net + "4|255.255.255.0|1";
    size_t mostServices = 0;
    int32_t mostDevices = 0;
    for (int step = 0; step < 500; ++step) {
        for (int i = 0; i < 10; ++i) {
            const std::string n = std::to_string(step * 10 + i);
            forger.Send(testsupport::ServiceResponse(
                "forged" + n, Net + "4", 8123, {"hard_addr=FF" + n, "devtype=18", "name=Forged " + n, ip0}));
        }
        RunUntil([] { return false; }, 10); // 10 ms of real time, 50 ms of the registry's
        mostServices = std::max(mostServices, size_t(TDNSServices::getServicesCount("")));
        mostDevices = std::max(mostDevices, QVServer()->GetDevicesCount());
    }
    EXPECT_EQ(forger.Sent, 5000);
    EXPECT_EQ(mostServices, TDNSServices::MaxServices);
    EXPECT_EQ(mostDevices, MaxListedDevices);
    EXPECT_TRUE(QVServer()->getDevicesSN(real));
    // Each forged service was heard once: all of them time out, the controller stays.
    RunUntil([] { return false; }, 4000);
    EXPECT_EQ(TDNSServices::getServicesCount(""), 1);
    EXPECT_EQ(QVServer()->GetDevicesCount(), 1);
    EXPECT_TRUE(QVServer()->getDevicesSN(real));
    EXPECT_EQ(Removal(real), nullptr);
    EXPECT_GT(LastAnswer[real], platform::Now() - 15000);
}

namespace {

class QVServerPxsimLive : public QVServerPeers {
protected:
    QVServerPxsimLive() { Live = true; }
};

} // namespace

// In real time, since connecting and restarting wait in place for pxsim's answers: the device
// connects over the transport discovery aimed, a restart ends when pxsim is back and announces,
// and a configuration given to slot 1 comes back in pxsim's next announcement.
TEST_F(QVServerPxsimLive, ConnectRestartAndSetIPPairOverDiscoveredTransport) {
    auto pxsim = StartPxsim(" --reboot-ms 1000");
    StartDiscovery();
    ASSERT_TRUE(RunUntil([&] { return QVServer()->GetDevicesCount() == 1; }, 20000))
        << ReadFile(Dir / "pxsim.log");
    IPtr<IDevice> d = QVServer()->getDevices(0);
    EXPECT_EQ(Destination(d.get()), Net + "2:9000");
    ASSERT_TRUE(d->IsConnectable());
    ASSERT_TRUE(d->Connect()) << ReadFile(Dir / "pxsim.log");

    const auto restarted = std::chrono::steady_clock::now();
    d->Restart();
    EXPECT_TRUE(d->IsRebooting());
    ASSERT_TRUE(RunUntil([&] { return !d->IsRebooting(); }, 20000)) << ReadFile(Dir / "pxsim.log");
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, std::chrono::milliseconds(1000));
    EXPECT_NE(ReadFile(Dir / "pxsim.log").find("up "), std::string::npos);
    EXPECT_TRUE(QVServer()->getDevicesSN(d->GetSerialNumber()));

    auto eth = Supports<IQV_Media_Intf_Ethernet>(d->getHwIntfByMedia("Ethernet"));
    const TIPPair pair{Net + "5", "255.255.255.0", Net + "1", true};
    eth->setIPPair(1, pair);
    const std::string announced = Net + "5|255.255.255.0|" + Net + "1|1";
    ASSERT_TRUE(RunUntil([&] { return d->getStringsValue("ip1") == announced; }, 20000))
        << d->getStringsValue("ip1") << "\n"
        << ReadFile(Dir / "pxsim.log");
    EXPECT_EQ(eth->getIPPair(1), pair);
    EXPECT_EQ(QVServer()->GetDevicesCount(), 1);
}
