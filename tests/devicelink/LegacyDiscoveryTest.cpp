// Discovery of the older controllers and their device objects on the in-memory network: the PC has
// two addresses, controllers answer from theirs; the device server starts discovery through its
// start hook; the main thread runs on virtual time and the links' workers on a manual clock.
#include "devicelink/QVServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <unistd.h>

#include "devicelink/PX20_40.h"
#include "devicelink/Strata_Old.h"
#include "devicelink/funcionesRed.h"
#include "devices/QV.Device.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/ManualWorkerClock.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DestWriter.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/Hex.h"
#include "tests/support/RecordingProgress.h"
#include "uiseams/Dialogs.h"

using namespace devicelink;
using devices::IQV_DeviceNotifier;
using devices::IQV_Server;
using devices::TDeviceNotification;
using foundation::Make;
using platform::testing::TFakeUdpNetwork;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::Hex;

namespace {

// Kept at namespace level so the progress-manager hook installed by the fixture can return it from
// a lambda with no capture; the destructor unhooks first and then resets it.
IPtr<ui::IProgressManager> gProgress;

// The two PC addresses sit on different /24 subnets, matching the two fake adapters, so each
// controller below is reachable from one of them.
const std::string PC1 = "192.168.1.5", PC2 = "10.0.0.5";
// PX40IP shares PC1's subnet, while StrataIP and OtherIP share PC2's; Answer uses the subnet to
// decide which PC address a reply is delivered to.
const std::string PX40IP = "192.168.1.20", StrataIP = "10.0.0.30", OtherIP = "10.0.0.31";

// Reads the command code from header bytes 4 and 5, big-endian. For FromController(25, 1) those
// bytes are 00 19, which gives 25. It is meaningful only for big-endian datagrams of at least six
// bytes.
uint16_t Orden(const TBytes& B) {
    return uint16_t(B[4] << 8 | B[5]);
}
// Reads the packet number from header bytes 8 to 11, big-endian, which is the field FromController
// fills from ANumber.
uint32_t Number(const TBytes& B) {
    return uint32_t(B[8]) << 24 | uint32_t(B[9]) << 16 | uint32_t(B[10]) << 8 | B[11];
}

// A controller's answer to a Discover.
struct TReplySpec {
    // The defaults describe a PX-40 on PX40IP. Tests copy the spec and change only the fields
    // under test, and this MAC, written with dashes, is the serial number the expectations spell
    // out.
    std::array<uint8_t, 6> MAC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::string IP = PX40IP;
    uint16_t Type = TQVDevice_PX40::Tipo;
    uint16_t Boot = 13;
    uint8_t Disp = 4;
    uint8_t Hardware = 255;
    uint8_t MemInv = 0;
    uint8_t PrimeraVez = 0;
    uint8_t YaConectado = 0;
    uint8_t NumConfig = 255;
    uint32_t Flags = 0x21;
    std::string Name = "Stage left";
    std::string Group = "Front";
    // The byte order the reply is saved in; the discovery tests send both orders.
    foundation::TEndianNessType Order = foundation::enBigEndian;
};

TBytes Reply(const TReplySpec& S) {
    pkt_respuestaDiscover p;
    p.prot = ProtocolMark;
    p.vProt = 9;
    p.orden = 3;
    p.cabeceraSize = 16;
    uint32_t ip = 0, mask = 0;
    // If S.IP were not a four-part address, the conversion would fail and leave ip at its initial
    // 0.
    IPStrToLongWord(S.IP, ip);
    IPStrToLongWord("255.255.255.0", mask);
    p.dispIP = ip;
    p.SubnetMask = mask;
    p.primeraVez = S.PrimeraVez;
    p.yaConectado = S.YaConectado;
    p.dispMAC = S.MAC;
    p.vBootloader = S.Boot;
    p.vHardware = S.Hardware;
    p.vDisp = S.Disp;
    p.dispType = S.Type;
    p.numConfig = S.NumConfig;
    p.memInv = S.MemInv;
    p.flagsPassword = S.Flags;
    std::copy(S.Group.begin(), S.Group.end(), p.grupo.begin());
    std::copy(S.Name.begin(), S.Name.end(), p.info.begin());
    TBytes b;
    p.SaveToStream(b, S.Order);
    return b;
}

// A big-endian packet from a controller: the version 9 header and the packet's own bytes.
TBytes FromController(uint16_t AOrden, uint32_t ANumber, const TBytes& ARest = {}) {
    // Bytes 0–1 are the mark, 2–3 are version 9, 4–5 the code, 6–7 the header size 16, 8–11 the
    // packet number and 12–15 zero. That makes sixteen bytes, the size of pkt_postCabecera.
    TBytes b = {0x45,
                0x42,
                0x00,
                0x09,
                uint8_t(AOrden >> 8),
                uint8_t(AOrden),
                0x00,
                0x10,
                uint8_t(ANumber >> 24),
                uint8_t(ANumber >> 16),
                uint8_t(ANumber >> 8),
                uint8_t(ANumber),
                0,
                0,
                0,
                0};
    b.insert(b.end(), ARest.begin(), ARest.end());
    return b;
}

// Records each device-server notification as "added <serial>" or "removed <serial>" so that tests
// can check the order of additions and removals. The fixture constructor registers it and the
// destructor unregisters it.
class TNotifyLog : public foundation::TIaAObject, public virtual IQV_DeviceNotifier {
public:
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        // Answers queries for the notifier interface itself and leaves every other interface to
        // the base object.
        if (foundation::OfferInterface<IQV_DeviceNotifier>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    void DeviceNotify(IQV_Server*, IDevice* Device, TDeviceNotification Action) override {
        // Any action other than dnAdded is written as a removal.
        Log.push_back(std::string(Action == devices::dnAdded ? "added " : "removed ") +
                      Device->GetSerialNumber());
    }
    std::vector<std::string> Log;
};

// A class no controller of ours reports: a plain Ethernet device whose link decides whether it is
// connected, so that discovery drops it while it is not.
class TPlainDevice : public TQVEthernetDevice {
public:
    static constexpr uint16_t Tipo = 0x55;
    explicit TPlainDevice(std::string APhy) : TQVEthernetDevice(std::move(APhy)) {}
    uint16_t getTipo() override { return Tipo; }
};

// Swaps the global hooks (exceptions, messages, questions, progress, firmware folder) for
// recorders, builds the device stack on the fake network and activates the device server.
// Activation runs the first discovery pass, whose broadcasts the first test inspects.
class LegacyDiscoveryTest : public ::testing::Test {
protected:
    LegacyDiscoveryTest() {
        // Set before the stack is built so that the Ethernet media server binds one socket per PC
        // address.
        Net.Addresses = {PC1, PC2};
        // Exceptions passed to the handler and shown messages both land in Messages, so a test can
        // check that nothing was reported.
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Messages.push_back(platform::ExceptionText(e)); });
        platform::ShowMessage = [this](const std::string& t) { Messages.push_back(t); };
        // Each Ok/Cancel question is recorded and answered with AnswerOk, which is read at call
        // time, so a test can change it before the question comes.
        ui::AskOkCancel = [this](const std::string& t) {
            Questions.push_back(t);
            return AnswerOk;
        };
        // Yes/No questions are answered yes and are not recorded.
        ui::AskYesNo = [](const std::string&) { return true; };
        // Progress keeps a raw pointer for inspection, while gProgress holds the reference that
        // the hook hands out.
        Progress = Make<testsupport::TRecordingProgress>();
        gProgress = IPtr<ui::IProgressManager>(Progress);
        ui::GetProgressManager = [] { return gProgress; };
        // A temporary directory for each process serves as the firmware folder; the hook appends
        // the trailing slash and the destructor removes the directory.
        Dir = std::filesystem::temp_directory_path() / ("legacy-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        devices::FirmwareFolder = [this] { return Dir.string() + "/"; };
        // Set to 0 for the tests and restored to OSCReturnLimitDefaultMs in the destructor.
        TQVDevice::OSCReturnLimitMs = 0;
        // Built only after every hook above is in place, so anything the stack reports while it is
        // being built reaches the recorders.
        Stack.emplace();
        // Registered before SetActive so that the notifier sees devices from the very first pass.
        devices::QVServer()->RegisterDeviceNotification(Log.get());
        devices::QVServer()->SetActive(true);
    }
    ~LegacyDiscoveryTest() override {
        // Cleared first so that a PlayController lambda, which captures this, stops recording and
        // posting acknowledgements while the stack is torn down.
        Net.OnSend = nullptr;
        // The device server may already be gone, hence the null check.
        if (auto* s = devices::QVServer()) s->UnregisterDeviceNotification(Log.get());
        Stack.reset();
        // Runs whatever the teardown posted to the virtual loop while the fake network and the
        // hooks still exist.
        Loop.Advance(100);
        // The hooks are restored only after the stack is gone, so nothing it does on the way out
        // calls the recorders of a fixture being destroyed.
        devices::FirmwareFolder = devices::ProgramFirmwareFolder;
        TQVDevice::OSCReturnLimitMs = OSCReturnLimitDefaultMs;
        ui::GetProgressManager = [] { return IPtr<ui::IProgressManager>(); };
        gProgress.reset();
        ui::AskOkCancel = nullptr;
        ui::AskYesNo = nullptr;
        platform::ShowMessage = nullptr;
        platform::SetExceptionHandler({});
        std::filesystem::remove_all(Dir);
    }

    // Dereferenced without a check, so it is valid only while Stack holds a value.
    static TTarvexServer& Server() { return *TarvexServer(); }
    // A controller answers the PC address of its subnet, from port 1000, to the port asked from.
    int Answer(const TBytes& AData, const std::string& AFrom, const std::string& ATo = "") {
        const std::string to = !ATo.empty() ? ATo : AFrom.rfind("192.168.", 0) == 0 ? PC1 : PC2;
        // Media server 0 is cast to the Ethernet server. Its PortOf gives the port the discovery
        // socket took on that address, which differs from 1000 when that port was held.
        auto& eth = *static_cast<TQVMEthernetServer*>(Server().MediaServers().getMediaServers(0));
        // Returns what DeliverTo returns; the forged-acknowledgement check compares that value
        // with 1.
        return Net.DeliverTo(to, eth.PortOf(to), AData, AFrom, DevicePort);
    }
    // Replies wait for the checker, one per tick.
    void Check() { Loop.Advance(2 * TTarvexServer::MaxWaitingReplies + 10); }
    // Injects one reply, lets the checker take it, and looks the device up by its MAC written with
    // dashes. A null result means the reply made no device.
    IPtr<TQVDevice> Discovered(const TReplySpec& S = {}) {
        Answer(Reply(S), S.IP);
        Check();
        return Server().getDeviceByPhyAddr(MACBytesToStr(S.MAC.data(), 6, "-"));
    }
    // Keeps the datagrams sent so far to one destination address, in the order they were sent.
    std::vector<TFakeUdpNetwork::TSent> SentTo(const std::string& AAddress) {
        std::vector<TFakeUdpNetwork::TSent> out;
        for (const auto& s : Net.Sent)
            if (s.ToAddress == AAddress) out.push_back(s);
        return out;
    }
    // The controller at AIP acknowledges every numbered packet it gets, until Deaf; what it got is
    // kept in Got.
    void PlayController(const std::string& AIP) {
        // Replaces any earlier hook. The acknowledgement is posted rather than delivered at once,
        // so it arrives only when the virtual loop or HandleMessage runs.
        Net.OnSend = [this, AIP](const TFakeUdpNetwork::TSent& s) {
            // Only datagrams sent to this controller's device port count; broadcasts and datagrams
            // for other hosts are ignored.
            if (s.ToAddress != AIP || s.ToPort != DevicePort) return;
            Got.push_back(s.Data);
            const uint16_t o = Orden(s.Data);
            // ACK (25), Reset (11), Disconnect (24) and Discover (2) are recorded in Got but get
            // no acknowledgement.
            if (Deaf || o == 25 || o == 11 || o == 24 || o == 2) return;
            // The ACK carries the sent number plus one; a packet numbered 4 is answered with an
            // ACK numbered 5.
            const TBytes ack = FromController(25, Number(s.Data) + 1);
            platform::Post(
                [this, ack, AIP, port = s.FromPort] { Net.DeliverTo(PC1, port, ack, AIP, DevicePort); });
        };
    }
    // Writes a firmware image with two records and the given type code into the firmware folder.
    // AFirst is the first data byte, so a test can tell which file was sent.
    void WriteFirmware(const std::string& AName, uint16_t ACode, uint8_t AFirst = 0x10) {
        testsupport::TDestImage image;
        image.TypeCode = ACode;
        image.Records = {{0x1000, {AFirst, 2, 3, 4, 5}}, {0x1010, std::vector<uint8_t>(20, AFirst)}};
        image.WriteTo((Dir / AName).string());
    }
    // Writes the three files the update tests check, each with its own type code and first byte:
    // updater18.dest 18 and 0x18, updater.dest 8 and 0x08, updaterB.dest 2 and 0x02.
    void WriteAllFirmware() {
        WriteFirmware("updater18.dest", 18, 0x18);
        WriteFirmware("updater.dest", 8, 0x08);
        WriteFirmware("updaterB.dest", 2, 0x02);
    }
    // Picks the recorded controller datagrams that carry one command code, in the order they were
    // sent.
    std::vector<TBytes> GotOrden(uint16_t AOrden) const {
        std::vector<TBytes> out;
        for (const auto& b : Got)
            if (Orden(b) == AOrden) out.push_back(b);
        return out;
    }

    // Loop, Clock, Net and Adapters are declared before Stack, so even without the explicit reset
    // in the destructor they would outlive the stack that uses them.
    platform::testing::TVirtualLoop Loop;
    platform::testing::TManualWorkerClock Clock;
    TFakeUdpNetwork Net;
    // Two adapters, with indexes 2 and 3, each carrying one PC address with a /24 mask, matching
    // Net.Addresses.
    platform::testing::TFakeAdapters Adapters{
        {{"eth0", 2, {{PC1, "255.255.255.0"}}}, {"eth1", 3, {{PC2, "255.255.255.0"}}}}};
    std::filesystem::path Dir;
    testsupport::TRecordingProgress* Progress = nullptr;
    // Optional so that a test can destroy and rebuild the stack, as the held-port test does, and
    // so that the destructor decides when it goes.
    std::optional<testsupport::TDeviceStack<testsupport::dsLegacyDiscovery>> Stack;
    IPtr<TNotifyLog> Log{Make<TNotifyLog>()};
    std::vector<std::string> Messages, Questions;
    // The value every AskOkCancel call returns; it stays true unless a test sets it.
    bool AnswerOk = true;
    // Every datagram PlayController saw addressed to the controller's device port, whether
    // acknowledged or not.
    std::vector<TBytes> Got;
    bool Deaf = false;
};

} // namespace

// ---- Discovery

TEST_F(LegacyDiscoveryTest, EachAddressBroadcastsTheDiscoverBigThenLittleEndianFromPort1000) {
    const auto sent = SentTo("255.255.255.255");
    ASSERT_EQ(sent.size(), 4u); // the pass SetActive(true) ran
    // The Discover is a bare header with code 2 followed by a zero host address. The little-endian
    // copy swaps each field on its own, so its mark reads 42 45.
    const TBytes big = Hex("4542 0009 0002 0000 00000000 00000000 00000000");
    const TBytes little = Hex("4245 0900 0200 0000 00000000 00000000 00000000");
    for (const std::string& pc : {PC1, PC2}) {
        std::vector<TBytes> from;
        for (const auto& s : sent)
            if (s.FromAddress == pc) {
                EXPECT_EQ(s.FromPort, 1000);
                EXPECT_EQ(s.ToPort, 1000);
                from.push_back(s.Data);
            }
        // For each address the big-endian copy goes out before the little-endian one.
        EXPECT_THAT(from, ElementsAre(big, little)) << pc;
    }
    // Also checks that the broadcast option is set on each socket bound to port 1000.
    for (auto* socket : Net.BoundTo(1000))
        EXPECT_TRUE(socket->Broadcast());
}

TEST_F(LegacyDiscoveryTest, WithPort1000HeldTheBindingsTakeSystemPortsAndStillDiscover) {
    // The stack is rebuilt with port 1000 marked in use, so each binding falls back to a port
    // chosen by the system.
    Stack.reset();
    Net.Sent.clear();
    Net.PortsInUse = {1000};
    Stack.emplace();
    devices::QVServer()->SetActive(true);
    auto& eth = *static_cast<TQVMEthernetServer*>(Server().MediaServers().getMediaServers(0));
    // Both PC addresses are still bound despite the fallback.
    EXPECT_THAT(eth.BoundAddresses(), ElementsAre(PC1, PC2));
    const auto sent = SentTo("255.255.255.255");
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& s : sent) {
        EXPECT_NE(s.FromPort, 1000);
        // Each broadcast leaves from the fallback port of its own address.
        EXPECT_EQ(s.FromPort, eth.PortOf(s.FromAddress));
    }
    // Answer delivers to eth.PortOf, so replies still reach the fallback sockets; the second reply
    // comes from PC2's subnet.
    EXPECT_TRUE(Discovered());
    TReplySpec second;
    // A different last MAC byte makes this a second device rather than a refresh of the first.
    second.MAC[5] = 0x77;
    second.IP = StrataIP;
    EXPECT_TRUE(Discovered(second));
}

TEST_F(LegacyDiscoveryTest, RepliesBecomeDevicesOfTheirClassAndJoinTheDeviceServer) {
    auto px40 = Discovered();
    TReplySpec strata;
    strata.MAC = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x30};
    strata.IP = StrataIP;
    strata.Type = 0x100 | TQVDevice_Strata::Tipo; // the class goes by the low byte
    strata.Name = "Strata";
    strata.Group = "";
    strata.Order = foundation::enLittleEndian;
    auto s = Discovered(strata);
    TReplySpec unknown;
    unknown.MAC = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x31};
    unknown.IP = OtherIP;
    // 0x77 matches no registered class, so this reply makes no device and raises no notification.
    unknown.Type = 0x77;
    EXPECT_FALSE(Discovered(unknown));

    ASSERT_TRUE(px40);
    ASSERT_TRUE(s);
    // Two devices, not three: the unknown class is not counted.
    EXPECT_EQ(Server().DevicesCount(), 2);
    EXPECT_THAT(Log->Log, ElementsAre("added 00-1A-2B-3C-4D-5E", "added 00-1A-2B-00-00-30"));
    EXPECT_EQ(px40->GetNameType(), "PX-40");
    EXPECT_EQ(px40->DevType(), 18);
    EXPECT_EQ(px40->GetName(), "Stage left");
    EXPECT_EQ(px40->GetGroup(), "Front");
    EXPECT_EQ(px40->GetSerialNumber(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(px40->GetVBoot(), 13);
    EXPECT_EQ(px40->GetVHardware(), 0); // 255: none
    EXPECT_EQ(px40->GetVApp(), "4.0.0");
    EXPECT_EQ(px40->GetVAppCurrent(), "9.35.0");
    EXPECT_EQ(px40->GetPasswordFlags(), 0x21u);
    EXPECT_EQ(px40->EditingPreset(), -1);
    auto* eth = dynamic_cast<TQVEthernetDevice*>(px40.get());
    ASSERT_TRUE(eth);
    EXPECT_EQ(eth->GetEthernetAddr().IP, PX40IP);
    EXPECT_EQ(eth->GetEthernetAddr().SubnetMask, "255.255.255.0");
    EXPECT_EQ(eth->GetCustomInfo(", "),
              "IP Addr: 192.168.1.20, Subnet Mask: 255.255.255.0, MAC Addr: 00-1A-2B-3C-4D-5E");
    EXPECT_EQ(s->GetNameType(), "Strata MX");
    // An empty group in the reply is reported as "No Group".
    EXPECT_EQ(s->GetGroup(), "No Group");

    // Again: the same object, told as a refresh.
    std::vector<TQVDeviceEvent> events;
    // Replaces the server's hook so the test captures only the kinds of events.
    Server().OnDeviceNotify = [&](TQVClient*, TQVDeviceEvent E) { events.push_back(E); };
    TReplySpec renamed;
    renamed.Name = "Stage right";
    // Same MAC with a new name: the existing object is updated in place and one deRefresh is
    // raised.
    EXPECT_EQ(Discovered(renamed).get(), px40.get());
    EXPECT_THAT(events, ElementsAre(deRefresh));
    EXPECT_EQ(px40->GetName(), "Stage right");
    EXPECT_EQ(Server().DevicesCount(), 2);
    // Both servers still count two, so a refresh adds no device.
    EXPECT_EQ(devices::QVServer()->GetDevicesCount(), 2);
}

TEST_F(LegacyDiscoveryTest, OwnEchoesOtherHostsDiscoversAndMalformedDatagramsAreDropped) {
    const TBytes reply = Reply({});
    // Delivered from PC1 to PC1, so the datagram is the PC's own echo.
    Answer(reply, PC1);                                                            // our own address
    Answer(Hex("4542 0009 0002 0000 00000000 00000000 00000000"), "192.168.1.77"); // another PC
    Answer(TBytes(reply.begin(), reply.begin() + 119), PX40IP);                    // one byte short
    Answer(Hex("4542 0009 00"), PX40IP);                                           // shorter than a header
    TBytes wrongMark = reply;
    wrongMark[0] = 0;
    Answer(wrongMark, PX40IP);
    Check();
    // None of the five made a device and none waits in the queue, so they were dropped on arrival
    // rather than by the checker.
    EXPECT_EQ(Server().DevicesCount(), 0);
    EXPECT_EQ(Server().WaitingReplies(), 0);
    // A reply carrying more than its fixed part is taken.
    TBytes longer = reply;
    // Four extra bytes after the 120-byte fixed part.
    longer.insert(longer.end(), {1, 2, 3, 4});
    Answer(longer, PX40IP);
    Check();
    EXPECT_EQ(Server().DevicesCount(), 1);
}

TEST_F(LegacyDiscoveryTest, ControllersAreHeardOnlyFromTheirOwnAddress) {
    auto device = Discovered();
    ASSERT_TRUE(device);
    PlayController("none"); // nobody acknowledges: the test does
    // Connect queues a Connect packet (code 23), which stays queued until it is acknowledged.
    ASSERT_TRUE(device->Connect());
    Loop.Advance(1);
    // Settle lets the worker send, and the following loop step runs what the worker posted.
    ASSERT_TRUE(Clock.Settle(2));
    Loop.Advance(1);
    auto* eth = dynamic_cast<TQVEthernetDevice*>(device.get());
    const auto toController = SentTo(PX40IP);
    // Exactly one datagram, sent from the device's own socket rather than from the discovery
    // socket.
    ASSERT_EQ(toController.size(), 1u);
    EXPECT_EQ(Orden(toController[0].Data), 23);
    EXPECT_EQ(toController[0].ToPort, 1000);
    EXPECT_EQ(toController[0].FromPort, eth->LocalPort());
    EXPECT_EQ(device->TxQueueCount(), 1);

    // Someone else acknowledging, to the device's socket or to the discovery port, is not heard.
    EXPECT_EQ(Net.DeliverTo(PC1, eth->LocalPort(), FromController(25, 1), "192.168.1.66", DevicePort), 1);
    Answer(FromController(25, 1), "192.168.1.66", PC1);
    ASSERT_TRUE(Clock.Settle(2));
    Loop.Advance(20);
    // The Connect is still waiting after both forged acknowledgements.
    EXPECT_EQ(device->TxQueueCount(), 1);
    // The controller's acknowledgement to the discovery port is routed to its device.
    Answer(FromController(25, 1), PX40IP);
    ASSERT_TRUE(Clock.Settle(2));
    Loop.Advance(20);
    // An empty queue shows the acknowledgement reached the device through the discovery socket.
    EXPECT_EQ(device->TxQueueCount(), 0);
    device->Disconnect();
}

TEST_F(LegacyDiscoveryTest, APassDropsDevicesThatLeftUnlessAnUpdateRuns) {
    // Registers a class that no controller reports; its factory builds a TPlainDevice for the
    // physical address.
    TQVDeviceClassList::Register({TPlainDevice::Tipo, "plain", [](const std::string& APhy) {
                                      return IPtr<TQVDevice>(Make<TPlainDevice>(APhy));
                                  }});
    TReplySpec plain;
    plain.Type = TPlainDevice::Tipo;
    ASSERT_TRUE(Discovered(plain));
    // Cleared so that the checks below see only the two requests that follow.
    Net.Sent.clear();
    // While an update runs, a discovery request sends nothing and removes nothing.
    Server().BeginDeviceUpdate();
    devices::QVServer()->SendDiscover();
    EXPECT_TRUE(Net.Sent.empty());
    EXPECT_EQ(Server().DevicesCount(), 1);
    Server().EndDeviceUpdate();
    // Once the update is over, the pass broadcasts four Discovers and drops the plain device,
    // whose link is not connected.
    devices::QVServer()->SendDiscover();
    EXPECT_EQ(Net.Sent.size(), 4u);
    EXPECT_EQ(Server().DevicesCount(), 0);
    // The removal reaches the notifier after the addition.
    EXPECT_THAT(Log->Log, ElementsAre("added 00-1A-2B-3C-4D-5E", "removed 00-1A-2B-3C-4D-5E"));
}

TEST_F(LegacyDiscoveryTest, WhileAnUpdateRunsAWaitingReplyMakesNoDevice) {
    // While the update runs the waiting reply makes no device; the same reply after
    // EndDeviceUpdate does make one.
    Server().BeginDeviceUpdate();
    EXPECT_FALSE(Discovered());
    EXPECT_EQ(devices::QVServer()->GetDevicesCount(), 0);
    Server().EndDeviceUpdate();
    EXPECT_TRUE(Discovered());
    EXPECT_EQ(devices::QVServer()->GetDevicesCount(), 1);
}

TEST_F(LegacyDiscoveryTest, ARemovalFromADeviceNoLongerListedChangesNothing) {
    auto device = Discovered();
    ASSERT_TRUE(device);
    std::vector<TQVDeviceEvent> events;
    auto* server = &Server();
    // The original hook is kept and called from the new one so that the server still acts on each
    // event.
    auto hook = server->OnDeviceNotify;
    server->OnDeviceNotify = [&](TQVClient* S, TQVDeviceEvent E) {
        events.push_back(E);
        hook(S, E);
    };
    // The second Discard finds the device already delisted, so it raises no second event and
    // changes no count.
    device->Discard();
    device->Discard();
    EXPECT_THAT(events, ElementsAre(deRemovedDevice));
    EXPECT_EQ(server->DevicesCount(), 0);
    EXPECT_EQ(devices::QVServer()->GetDevicesCount(), 0);
}

TEST_F(LegacyDiscoveryTest, AFloodOfForgedRepliesIsCapped) {
    for (int i = 0; i < 10000; ++i) {
        TReplySpec forged;
        forged.MAC = {0x02, 0x00, 0x00, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        forged.IP = "192.168.1." + std::to_string(20 + i % 200);
        Answer(Reply(forged), forged.IP);
    }
    // Replies beyond MaxWaitingReplies were dropped on arrival.
    EXPECT_EQ(Server().WaitingReplies(), TTarvexServer::MaxWaitingReplies);
    Check();
    EXPECT_EQ(Server().WaitingReplies(), 0);
    // The server keeps at most MaxDevices devices, and the device server lists at most
    // MaxListedDevices of them.
    EXPECT_EQ(Server().DevicesCount(), TTarvexServer::MaxDevices);
    EXPECT_EQ(devices::QVServer()->GetDevicesCount(), devices::MaxListedDevices);
    // The checker sleeps again once the replies are taken.
    EXPECT_EQ(Loop.ActiveTimers(), 0);
}

// ---- Address texts

TEST(LegacyAddressTexts, IPTextsConvertOnlyWhenTheyAreFourDecimalParts) {
    struct TCase {
        const char* Text;
        std::optional<uint32_t> Value;
    };
    const TCase cases[] = {
        {"10.0.0.1", 0x0A000001},
        {"192.168.1.10", 0xC0A8010A},
        {"255.255.255.255", 0xFFFFFFFF},
        {"0.0.0.0", 0},
        {"192.168.1.300", {}},
        {"10.1", {}},
        {"1.2.3", {}},
        {"1.2.3.4.5", {}},
        {"-1.2.3.4", {}},
        {" 1.2.3.4", {}},
        {"1.2.3.4 ", {}},
        {"1..3.4", {}},
        {"", {}},
        {"a.b.c.d", {}},
        {"1.2.3.4.", {}},
    };
    for (const auto& c : cases) {
        // Preset so that the second check can show that a failed conversion leaves the output
        // untouched.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(IPStrToLongWord(c.Text, v), c.Value.has_value()) << c.Text;
        EXPECT_EQ(v, c.Value.value_or(0xDEADBEEF)) << c.Text;
    }
    EXPECT_EQ(LongWordToIPStr(0xC0A8010A), "192.168.1.10");
    const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x99};
    // Seven bytes are given but six are formatted; with a count of 2, only two bytes are written.
    EXPECT_EQ(MACBytesToStr(mac, 7, "-"), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(MACBytesToStr(mac, 2, ":"), "00:1A");
}

// ---- Device information

TEST_F(LegacyDiscoveryTest, TheReplyGivesNameGroupFlagsAndConnectionState) {
    struct TCase {
        uint8_t PrimeraVez, MemInv, YaConectado, NumConfig;
        std::string Name, Group;
        std::string WantName, WantGroup;
        uint32_t WantFlags;
        int32_t WantPreset;
    };
    // In case 2, a first-time reply (PrimeraVez 1) is named by its MAC and placed in "Default
    // Group", and its NumConfig 3 becomes the editing preset. NumConfig 255 gives -1. In case 4,
    // MemInv 1 with YaConectado 1 reports flags 0 although the reply carries 0x21.
    const TCase cases[] = {
        {0, 0, 0, 255, "Desk", "Front", "Desk", "Front", 0x21, -1},
        {1, 0, 0, 3, "Desk", "Front", "00-1A-2B-3C-4D-5E", "Default Group", 0x21, 3},
        {0, 0, 0, 0, "Desk", "", "Desk", "No Group", 0x21, 0},
        {0, 1, 1, 255, "Desk", "Front", "Desk", "Front", 0, -1},
    };
    // Every case uses the default MAC, so each reply after the first updates the same device.
    for (const auto& c : cases) {
        TReplySpec r;
        r.PrimeraVez = c.PrimeraVez;
        r.MemInv = c.MemInv;
        r.YaConectado = c.YaConectado;
        r.NumConfig = c.NumConfig;
        r.Name = c.Name;
        r.Group = c.Group;
        auto d = Discovered(r);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetName(), c.WantName);
        EXPECT_EQ(d->GetGroup(), c.WantGroup);
        EXPECT_EQ(d->GetPasswordFlags(), c.WantFlags);
        EXPECT_EQ(d->EditingPreset(), c.WantPreset);
        EXPECT_EQ(d->GetMemoryState(), c.MemInv);
        EXPECT_EQ(d->IsConnectedElsewhere(), c.YaConectado != 0);
    }
}

TEST_F(LegacyDiscoveryTest, StateFollowsBootLoaderAndFirmwareAgainstTheClass) {
    using devices::dsIsNotConnectable;
    using devices::dsIsNotUpdated;
    using devices::dsIsSuperUpdated;
    struct TCase {
        uint16_t Boot;
        uint8_t Disp;
        TDeviceState Want;
    };
    // A PX-40's newest legacy firmware is 4, on boot loader 14.
    const TCase cases[] = {
        {14, 4, {}},
        {13, 4, {dsIsNotConnectable, dsIsNotUpdated}},
        {14, 3, {dsIsNotConnectable, dsIsNotUpdated}},
        {15, 4, {dsIsNotConnectable, dsIsSuperUpdated}},
        {14, 5, {dsIsNotConnectable, dsIsSuperUpdated}},
        {13, 5, {dsIsNotConnectable, dsIsSuperUpdated}},
    };
    // Worked: boot 13 with firmware 4 is behind on the boot loader, hence dsIsNotUpdated. Boot 15
    // or firmware 5 is ahead, hence dsIsSuperUpdated, which also applies when the boot loader is
    // behind (13/5). Each mismatch adds dsIsNotConnectable.
    for (const auto& c : cases) {
        TReplySpec r;
        r.Boot = c.Boot;
        r.Disp = c.Disp;
        auto d = Discovered(r);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->State(), c.Want) << c.Boot << "/" << int(c.Disp);
        // IsUpdated holds exactly when no state flag is set.
        EXPECT_EQ(d->IsUpdated(), c.Want == TDeviceState{});
    }
    TReplySpec held;
    held.Boot = 14;
    held.YaConectado = 1;
    // With current firmware, a controller connected elsewhere is still not connectable.
    EXPECT_EQ(Discovered(held)->State(), TDeviceState{dsIsNotConnectable});
}

TEST_F(LegacyDiscoveryTest, RenamingSendsChangeDevInfoOnlyForANewName) {
    TReplySpec r;
    // Boot 14 with the default firmware 4 is current for the class, so the device accepts Connect.
    r.Boot = 14;
    auto device = Discovered(r);
    ASSERT_TRUE(device);
    PlayController(PX40IP);
    ASSERT_TRUE(device->Connect());
    std::vector<TQVDeviceEvent> events;
    auto hook = Server().OnDeviceNotify;
    Server().OnDeviceNotify = [&](TQVClient* S, TQVDeviceEvent E) {
        events.push_back(E);
        hook(S, E);
    };
    device->SetName("Stage left"); // as it is
    device->SetName("Balcony");
    device->SetGroup("Front");
    device->SetGroup("Rear");
    // Pumps the main loop until PlayController's acknowledgements have emptied the queue.
    while (device->TxQueueCount() > 0)
        platform::HandleMessage();
    // Two Change Dev Info packets (code 4): the unchanged name and the unchanged group sent
    // nothing.
    const auto changes = GotOrden(4);
    ASSERT_EQ(changes.size(), 2u);
    // Expected payloads are a type word (1 for the name, 2 for the group), then the 48-byte name
    // field, then the 20-byte group field, with the field not being changed left zero.
    TBytes name(48, 0), group(20, 0);
    std::string n = "Balcony", g = "Rear";
    std::copy(n.begin(), n.end(), name.begin());
    std::copy(g.begin(), g.end(), group.begin());
    TBytes want1 = Hex("00000001");
    want1.insert(want1.end(), name.begin(), name.end());
    want1.insert(want1.end(), 20, 0);
    TBytes want2 = Hex("00000002");
    want2.insert(want2.end(), 48, 0);
    want2.insert(want2.end(), group.begin(), group.end());
    // Bytes from offset 16 on skip the header.
    EXPECT_EQ(TBytes(changes[0].begin() + 16, changes[0].end()), want1);
    EXPECT_EQ(TBytes(changes[1].begin() + 16, changes[1].end()), want2);
    // Each change that was sent raises one refresh.
    EXPECT_THAT(events, ElementsAre(deRefresh, deRefresh));
    device->Disconnect();
}

// ---- Readdressing

TEST_F(LegacyDiscoveryTest, SetIPGoesToTheCurrentAddressAndIsTakenOnceAcknowledged) {
    TReplySpec r;
    r.Boot = 14;
    auto device = Discovered(r);
    auto* eth = dynamic_cast<TQVEthernetDevice*>(device.get());
    ASSERT_TRUE(eth);
    // Nothing for a text that is not an address, or on a closed link.
    for (auto [ip, mask] :
         {std::pair{"10.1", "255.0.0.0"}, {"10.0.0.9", "255.0.0"}, {"10.0.0.9", "255.0.0.0"}})
        EXPECT_FALSE(eth->SetEthernetAddr({ip, mask, "", true}));
    PlayController(PX40IP);
    ASSERT_TRUE(device->Connect());
    // After connecting, an invalid mask is still refused and sends nothing.
    EXPECT_FALSE(eth->SetEthernetAddr({"10.0.0.9", "255.0.0", "", true}));
    EXPECT_TRUE(eth->SetEthernetAddr({"10.0.0.9", "255.0.0.0", "", true}));
    const auto setIP = GotOrden(1);
    ASSERT_EQ(setIP.size(), 1u);
    EXPECT_EQ(TBytes(setIP[0].begin() + 16, setIP[0].end()), Hex("0A000009 FF000000"));
    EXPECT_EQ(eth->GetEthernetAddr().IP, "10.0.0.9");
    EXPECT_EQ(eth->GetEthernetAddr().SubnetMask, "255.0.0.0");
    // The link closes; its Disconnect goes to the new address.
    ASSERT_TRUE(Clock.Settle(2));
    Loop.Advance(20);
    // SentTo reads every sent datagram, so it sees the Disconnect (code 24) even though
    // PlayController records only datagrams to PX40IP.
    const auto disconnect = SentTo("10.0.0.9");
    ASSERT_EQ(disconnect.size(), 1u);
    EXPECT_EQ(Orden(disconnect[0].Data), 24);
}

// ---- Update

TEST_F(LegacyDiscoveryTest, UpdateChecksEveryFileFirstAndSendsNothingWhenOneIsUnusable) {
    struct TCase {
        const char* What;
        std::function<void()> Spoil;
        const char* File;
    };
    // Each case spoils one file after all three were rewritten: a wrong type code, a missing file,
    // one byte changed at offset 5 so that the checksum fails, or a file of three bytes.
    const TCase cases[] = {
        {"own file carries 4", [&] { WriteFirmware("updater18.dest", 4); }, "updater18.dest"},
        {"updater.dest carries 4", [&] { WriteFirmware("updater.dest", 4); }, "updater.dest"},
        {"updaterB.dest missing", [&] { std::filesystem::remove(Dir / "updaterB.dest"); }, "updaterB.dest"},
        {"bad checksum",
         [&] {
             std::fstream f(Dir / "updater.dest", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(5);
             f.put('\x7F');
         },
         "updater.dest"},
        {"under 8 bytes", [&] { std::ofstream(Dir / "updater18.dest", std::ios::binary) << "abc"; },
         "updater18.dest"},
    };
    auto device = Discovered(); // boot loader 13: needs the update
    ASSERT_TRUE(device);
    PlayController(PX40IP);
    for (const auto& c : cases) {
        // Rewriting all the files first keeps one case's damage from leaking into the next.
        WriteAllFirmware();
        c.Spoil();
        Messages.clear();
        Progress->Calls.clear();
        device->Update();
        // Gives any helper time to start sending; the checks below show that nothing went out.
        Loop.Advance(100);
        EXPECT_THAT(Messages, ElementsAre(std::string("Update File not found or corrupted: ") + c.File))
            << c.What;
        // Got is never cleared, so staying empty across all cases means that no case sent
        // anything.
        EXPECT_THAT(Got, IsEmpty()) << c.What;
        EXPECT_EQ(Server().HelpersCount(), 0) << c.What;
        EXPECT_TRUE(Progress->Tickets.empty()) << c.What;
        EXPECT_FALSE(Server().DeviceUpdating());
        EXPECT_FALSE(device->IsBeingUpdated());
    }
    // A refused update leaves the device listed.
    EXPECT_EQ(Server().DevicesCount(), 1);
}

TEST_F(LegacyDiscoveryTest, MemoryState3SendsUpdaterBAtVersion14ThenTheDeviceLeaves) {
    WriteAllFirmware();
    TReplySpec r;
    // With MemInv 3 the update sends updaterB.dest.
    r.MemInv = 3;
    auto device = Discovered(r);
    ASSERT_TRUE(device);
    PlayController(PX40IP);
    Progress->Calls.clear();
    // All three Update packets (code 14) are already recorded by the time Update returns.
    device->Update();
    const auto updates = GotOrden(14);
    ASSERT_EQ(updates.size(), 3u);
    // The opening packet: 25 bytes in all, status 1, new version 14.
    EXPECT_EQ(TBytes(updates[0].begin() + 16, updates[0].end()), Hex("00000019 00000000 00000001 0000000E"));
    EXPECT_EQ(updates[1][32], 0x02); // updaterB.dest's first data byte
    // The Reset leaves the queue at once and the socket a moment later.
    ASSERT_TRUE(Clock.Settle(2));
    Loop.Advance(100);
    // One Reset (code 11) was sent, and the device has been removed and reported as removed.
    EXPECT_EQ(GotOrden(11).size(), 1u);
    EXPECT_EQ(Server().DevicesCount(), 0);
    EXPECT_THAT(Log->Log, ElementsAre("added 00-1A-2B-3C-4D-5E", "removed 00-1A-2B-3C-4D-5E"));
    // No progress ticket, message or helper is left over.
    EXPECT_TRUE(Progress->Tickets.empty());
    EXPECT_THAT(Messages, IsEmpty());
    EXPECT_EQ(Server().HelpersCount(), 0);
}

TEST_F(LegacyDiscoveryTest, TheStrataWarningNamesTheDeviceAndCancelSendsNothing) {
    WriteAllFirmware();
    // The file with type code 12, next to the three common files.
    WriteFirmware("updater12.dest", 12);
    TReplySpec r;
    r.Type = TQVDevice_Strata::Tipo;
    r.Disp = 13;
    r.Name = "Hall";
    auto device = Discovered(r);
    ASSERT_TRUE(device);
    PlayController(PX40IP);
    // Cancel is the answer, so the warning's question is the only effect of Update.
    AnswerOk = false;
    device->Update();
    ASSERT_EQ(Questions.size(), 1u);
    // The text quotes the device's name as given in the reply.
    EXPECT_EQ(Questions[0],
              "WARNING! ALL the presets in the device \"Hall\" will be lost!\r\nBE SURE you have a copy of "
              "them in a file, so you can reload them after the update!\r\nContinue with the update?");
    EXPECT_THAT(Got, IsEmpty());
    EXPECT_FALSE(Server().DeviceUpdating());
}

TEST_F(LegacyDiscoveryTest, AnInterruptedPXTransferAsksForARebootThenUpdatesTheControllerOnceListed) {
    WriteAllFirmware();
    auto device = Discovered();
    ASSERT_TRUE(device);
    PlayController(PX40IP);
    // The user closes the progress window once the first record is out.
    device->OnUpdating = [this](TQVClient*, uint32_t ASent, uint32_t) {
        if (ASent > 0) {
            EXPECT_TRUE(Progress->Close());
        }
    };
    device->Update();
    // One helper is kept alive past the interrupt to finish the update later.
    EXPECT_EQ(Server().HelpersCount(), 1);
    ASSERT_TRUE(Clock.Settle(2));
    // Waiting one helper interval lets the interrupted transfer end.
    Loop.Advance(TQVDEvice_PX_Old_Update_Helper::IntervalMs);
    EXPECT_EQ(GotOrden(11).size(), 1u); // an interrupt still restarts the controller
    EXPECT_THAT(Messages, ElementsAre(RebootManuallyText));
    // The device is removed after the Reset, and device.reset drops the test's last reference to
    // the old object.
    EXPECT_EQ(Server().DevicesCount(), 0);
    device.reset();

    // Back after its reboot: a new object, which the helper updates as soon as it is listed.
    Got.clear();
    Progress->Calls.clear();
    // The controller announces itself again with the default reply; the helper takes the new
    // object as soon as it is listed and sends three Update packets and a Reset.
    Answer(Reply({}), PX40IP);
    Check();
    EXPECT_EQ(GotOrden(14).size(), 3u);
    EXPECT_EQ(GotOrden(11).size(), 1u);
    Loop.Advance(100);
    // The helper is gone once it is done, and no second reboot message appears.
    EXPECT_EQ(Server().HelpersCount(), 0);
    EXPECT_THAT(Messages, ElementsAre(RebootManuallyText));
}
