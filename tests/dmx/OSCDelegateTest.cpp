// The OSC output and the show memory on virtual time, through the base transport: what goes out is
// recorded from its send hook, and a controller of the test's own answers by posting into
// ReceiveBytes, so that the answers arrive inside the transfers' waits as they would on the loop.
#include "apps/common/Parts.h"
#include "dmx/DMX.Delegate.OSC.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "dmx/DMXOutput.h"
#include "foundation/Exceptions.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "osc/OSC.Utils.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "uiseams/Intf.Progress.h"

using namespace dmx;
using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;
using osc::IOSCMethod;
using osc::IOSCServer;
using platform::testing::TVirtualLoop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A device like the program's, on the base transport: receiver, transport, delegate, interface.
class TTestDevice : public foundation::TIaAObject, public virtual IDMXNamedInterfaceDelegate {
public:
    // The receiver is attached to the server before the delegate is made. The storage branch takes
    // the same scene and show counts that Build gives the TController, so the transfers and the
    // controller's memory line up.
    TTestDevice(bool AStorage, int32_t AScenes, uint32_t AShows)
        : Receiver(osc::CreateOSCMethodReceiverDefault()), Server(osc::CreateOSCServer(nullptr)) {
        Server->AddReceiver(Receiver.get());
        if (AStorage) {
            Delegate = NewDMXStorageDelegateOSC(Identity(), Server.get(), AScenes, AShows).get();
            Intf = NewDMXStorageInterface(Delegate).get();
        } else {
            Delegate = NewDMXOSCDelegate(Identity(), Server.get()).get();
            Intf = NewDMXInterface(Delegate).get();
        }
    }
    // The order matters. This object's own interface comes first, then Intf's, then the
    // delegate's, so an IID that both parts offer is answered by the interface. The receiver is
    // reached only for its default-receiver IID, and anything left falls to the base class.
    HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (OfferInterface<IDMXNamedInterfaceDelegate>(this, IID, Obj)) return S_OK;
        // Each part answers for what it is itself (asking it whole would come back here).
        for (IInterface* part : {static_cast<IInterface*>(Intf), static_cast<IInterface*>(Delegate)})
            if (auto* o = dynamic_cast<foundation::TIaAObject*>(part);
                o && o->QueryOwnInterface(IID, Obj) == S_OK)
                return S_OK;
        if (IID == osc::IOSCMethodReceiverDefault::IID) return Receiver->QueryInterface(IID, Obj);
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    std::string GetName() override { return "test"; }
    void SetName(const std::string&) override {}
    std::string GetHardwareID() override { return "test"; }

    IPtr<osc::IOSCMethodReceiverDefault> Receiver;
    IPtr<IOSCServer> Server;
    IDMXInterfaceDelegate* Delegate = nullptr;
    IDMXInterface* Intf = nullptr;

protected:
    // Detaches the receiver while the device still exists, so the server keeps no receiver of a
    // device that is going away. The last test holds both the server and the receiver past the
    // device's end.
    void BeforeDestruction() override { Server->RemoveReceiver(Receiver.get()); }
};

// "address type:value ..." of a method, floats rounded to 3 decimals.
std::string Text(IOSCMethod* m) {
    // Each parameter appends " type:value". %g prints at most six significant digits, so 200.4f
    // shows as 200.4, 0.5f as 0.5 and 1500 as 1500. Integers print exactly, blobs only by their
    // byte count, and any other type as " ?".
    std::string s = osc::AnsiToUTF8(m->GetOSCMethodAddressUnresolved());
    for (int32_t i = 0; i < m->GetOSCParameterCount(); ++i) {
        auto p = m->getParameters(i);
        switch (p->GetParamType()) {
        case osc::opFloat: {
            char buf[32];
            std::snprintf(buf, sizeof buf, " f:%g", double(p->GetAsFloat()));
            s += buf;
            break;
        }
        case osc::opInteger:
            s += " i:" + std::to_string(p->GetAsInt());
            break;
        case osc::opBlob:
            s += " b:" + std::to_string(p->GetAsBlob().size());
            break;
        default:
            s += " ?";
            break;
        }
    }
    return s;
}

IPtr<IOSCMethod> Msg(const std::string& Address, const std::string& Types) {
    // The footprint gives one parameter per type letter; callers then fill each parameter by its
    // index.
    auto m = osc::CreateOSCMethod();
    m->FromFootprint({Address, Types});
    return m;
}

// A progress window of the test's own: it records tickets and lets the test interrupt.
class TFakeProgress : public foundation::TIaAObject, public virtual ui::IProgressManager {
public:
    HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (OfferInterface<ui::IProgressManager>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    // Only the interruptible overload records anything; the other two keep no state and return -1.
    int32_t getTicket(int32_t, const std::string&) override { return -1; }
    int32_t getTicket(int32_t ANumSteps, ui::TInterruptEvent AOnInterrupt,
                      const std::string& ATitle) override {
        // Records "title/steps", so a 100-scene backup shows as "Saving Memory/100". It also keeps
        // the interrupt callback for the test to fire, and returns the fixed ticket 7 that
        // incTicket and releaseTicket check.
        Titles.push_back(ATitle + "/" + std::to_string(ANumSteps));
        Interrupt = std::move(AOnInterrupt);
        Live = true;
        Position = 0;
        return 7;
    }
    int32_t getTicket(int32_t, ui::TCanInterruptEvent, const std::string&, ui::TInterruptEvent) override {
        return -1;
    }
    void incTicket(int32_t T, int32_t N) override {
        // Counts only while the ticket is live, so Position holds what was done before release:
        // 100 for a full backup, 3 for the interrupted one.
        if (T == 7 && Live) Position += N;
    }
    void setTicket(int32_t, int32_t) override {}
    void releaseTicket(int32_t T) override {
        // Live going false is how the tests see that a transfer released its ticket, even when it
        // ended by an abort.
        if (T == 7) Live = false;
    }
    void releaseAndIncTicket(int32_t T, int32_t) override { releaseTicket(T); }

    std::vector<std::string> Titles;
    ui::TInterruptEvent Interrupt;
    bool Live = false;
    int32_t Position = 0;
};

// InstallProgress points ui::GetProgressManager at TestProgress, which hands out this global. The
// fixture's destructor restores the saved hook before it clears the global.
IPtr<ui::IProgressManager> GProgress;
IPtr<ui::IProgressManager> TestProgress() {
    return GProgress;
}

// The controller's memory and its answers to the transfer requests.
struct TController {
    // The show table, sent and received whole as one blob of AShows bytes.
    TBytes Shows;
    std::vector<TSceneInfo> Scenes;
    bool Silent = false;     // stops answering
    int32_t SilentFrom = -1; // stops answering from this scene request on
    // Raised when Record posts an answer and lowered when that answer is delivered. MaxOutstanding
    // 1 therefore means the delegate never had two requests waiting at once.
    int Outstanding = 0;     // requests sent and not yet answered
    int MaxOutstanding = 0;

    TController(int32_t AScenes, uint32_t AShows) : Shows(AShows), Scenes(size_t(AScenes)) {}

    // Gives every byte a value that can be told apart. Scene 1 gets Used 1, Prev 1, Next 3, Show
    // 1, Duration 1001 with the high bit set, and Fade 3, which are the bytes the backup test
    // checks.
    void Seed() {
        for (size_t i = 0; i < Shows.size(); ++i)
            Shows[i] = uint8_t(i * 7 + 1);
        for (size_t i = 0; i < Scenes.size(); ++i) {
            auto& s = Scenes[i];
            s.Used = 1;
            s.Prev = uint8_t(i);
            s.Next = uint8_t(i + 2);
            s.Show = uint8_t(i % 5);
            s.Duration = uint32_t(1000 + i) | 0x80000000u; // the high bit survives the signed wire
            s.Fade_duration = uint32_t(i * 3);
            for (size_t c = 0; c < s.Data.size(); ++c)
                s.Data[c] = uint8_t(i + c);
        }
    }

    // The answer to a request, or nothing.
    IPtr<IOSCMethod> Answer(IOSCMethod* m) {
        // Nothing is answered while Silent is set. A shows set first replaces the table with the
        // sent blob, so either request is answered with the current table.
        const std::string a = osc::AnsiToUTF8(m->GetOSCMethodAddressUnresolved());
        if (Silent) return {};
        if (a == "/dmx/edit/showsInfo/get" || a == "/dmx/edit/showsInfo/set") {
            if (a.ends_with("/set")) Shows = m->getParameters(0)->GetAsBlob();
            auto r = Msg("/dmx/edit/showsInfo", "b");
            r->getParameters(0)->SetAsBlob(Shows);
            return r;
        }
        // Any other address gets no answer, so plain commands never produce a reply.
        if (a != "/dmx/edit/sceneInfo/get" && a != "/dmx/edit/sceneInfo/set") return {};
        const int32_t i = m->getParameters(0)->GetAsInt();
        // With SilentFrom 3, scenes 0 to 2 are answered and every later scene request goes
        // unanswered. Indexes outside the memory are never answered.
        if (SilentFrom >= 0 && i >= SilentFrom) return {};
        if (i < 0 || size_t(i) >= Scenes.size()) return {};
        auto& s = Scenes[size_t(i)];
        if (a.ends_with("/set")) {
            auto in = [&](int k) { return m->getParameters(k)->GetAsInt(); };
            s.Used = uint8_t(in(1));
            s.Prev = uint8_t(in(2));
            s.Next = uint8_t(in(3));
            s.Show = uint8_t(in(4));
            s.Duration = uint32_t(in(5));
            s.Fade_duration = uint32_t(in(6));
            // A blob shorter than the scene's data overwrites only its own length and leaves the
            // tail. A longer one is cut at the data size.
            const TBytes d = m->getParameters(7)->GetAsBlob();
            std::copy_n(d.begin(), std::min(d.size(), s.Data.size()), s.Data.begin());
        }
        auto r = Msg("/dmx/edit/sceneInfo", "iiiiiiib");
        // The reply repeats the index, then the six fields as ints. Duration is cast to int32_t,
        // so its high bit travels as a negative number and comes back as the same bits.
        const int32_t v[] = {
            i, s.Used, s.Prev, s.Next, s.Show, int32_t(s.Duration), int32_t(s.Fade_duration)};
        for (int k = 0; k < 7; ++k)
            r->getParameters(k)->SetAsInt(v[k]);
        r->getParameters(7)->SetAsBlob(TBytes(s.Data.begin(), s.Data.end()));
        return r;
    }

    TBytes File() const {
        // The show table followed by each scene's record in order. With 100 shows and 100 scenes
        // of 524 bytes each, this is 100 + 100 × 524 = 52500 bytes.
        TBytes f = Shows;
        for (const auto& s : Scenes) {
            const auto r = s.ToBytes();
            f.insert(f.end(), r.begin(), r.end());
        }
        return f;
    }
};

class OSCDelegateTest : public ::testing::Test {
protected:
    OSCDelegateTest() {
        Modules.Start({apps::parts::OSCMethods(), apps::parts::OSCServerList(), apps::parts::OSCServers(),
                       apps::parts::DMXOutputs(), apps::parts::OSCOutputs()});
        // Exceptions reported through the platform handler are kept as text in Errors, not left to
        // the previous handler.
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
    }
    ~OSCDelegateTest() override {
        // References to the device go first, while the modules still run. The progress hook is
        // restored before its global is cleared, and the handler is removed last.
        Intf.reset();
        Storage.reset();
        Dev.reset();
        ui::GetProgressManager = SavedProgress;
        GProgress.reset();
        Modules.Finalize();
        platform::SetExceptionHandler(nullptr);
    }

    void Build(bool AStorage = true, int32_t AScenes = 100, uint32_t AShows = 100) {
        // Each Build gets a fresh controller. Every channel report is appended to Reports, and
        // every send is captured by Record through the server's send hook.
        Peer = std::make_unique<TController>(AScenes, AShows);
        auto* d = Make<TTestDevice>(AStorage, AScenes, AShows);
        Dev = IPtr<IDMXNamedInterfaceDelegate>(d);
        Device = d;
        Intf = Supports<IDMXInterface>(Dev);
        Storage = Supports<IDMXStorageInterface>(Dev);
        Intf->SetOnDMXChanged([this](int32_t ch, int32_t v) { Reports.emplace_back(ch, v); });
        d->Server->SetOSCOnSendBytes([this](IOSCServer* s, const TBytes& b) { return Record(s, b); });
    }

    bool Record(IOSCServer* AServer, const TBytes& ABytes) {
        // Every send is one bundle of one method, to be run at once (time tag 1).
        static const uint8_t head[] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Anything that does not start with the bundle header and time tag 1 is noted in Sent, so
        // the expected lists catch it.
        if (ABytes.size() < 16 || !std::equal(head, head + 16, ABytes.begin()))
            Sent.push_back("not a bundle");
        int n = 0;
        osc::OSCDecodePacket(ABytes.data(), ABytes.size(), [&](IOSCMethod* m) {
            ++n;
            Sent.push_back(Text(m));
            if (!Peer) return;
            if (auto r = Peer->Answer(m)) {
                Peer->MaxOutstanding = std::max(Peer->MaxOutstanding, ++Peer->Outstanding);
                // The answer is posted, not handed back inside the send hook, so it arrives only
                // when the transfer yields to the loop. The lambda holds its own reference to the
                // server so that the server lives until the answer is delivered.
                IPtr<IOSCServer> server(AServer);
                platform::Post([this, server, bytes = r->AsOSCBytes()] {
                    --Peer->Outstanding;
                    server->ReceiveBytes(bytes);
                });
            }
        });
        // Exactly one method per bundle is expected; any other count is noted. Returning true
        // reports the send as done.
        if (n != 1) Sent.push_back("bundle of " + std::to_string(n));
        return true;
    }

    // A method as the controller would send it, handed to the device's transport.
    void Receive(const IPtr<IOSCMethod>& m) { Device->Server->ReceiveBytes(m->AsOSCBytes()); }
    void ReceiveFloat(const std::string& Address, float v) {
        auto m = Msg(Address, "f");
        m->getParameters(0)->SetAsFloat(v);
        Receive(m);
    }
    void ReceiveInt(const std::string& Address, int32_t v) {
        auto m = Msg(Address, "i");
        m->getParameters(0)->SetAsInt(v);
        Receive(m);
    }

    void Activate() {
        // Activation sends its own announcement (the local port, then add/UDP), which is cleared
        // so each case sees only its own traffic.
        Intf->SetActive(true);
        Sent.clear();
        Reports.clear();
    }

    // The concrete delegate is needed for GetHasMultiArrays, which the interfaces do not offer.
    TDMXOSCDelegate* Dynamic() { return dynamic_cast<TDMXOSCDelegate*>(Device->Delegate); }

    TFakeProgress* InstallProgress() {
        auto* p = Make<TFakeProgress>();
        GProgress = IPtr<ui::IProgressManager>(p);
        ui::GetProgressManager = TestProgress;
        return p;
    }

    // Loop and Net are declared before Modules, so they exist while the modules start in the body
    // and are destroyed after every later member.
    TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    apps::TModuleSet Modules;
    // Captured at construction, before any test replaces the hook, so the destructor can restore
    // it.
    decltype(ui::GetProgressManager) SavedProgress = ui::GetProgressManager;
    std::unique_ptr<TController> Peer;
    IPtr<IDMXNamedInterfaceDelegate> Dev;
    TTestDevice* Device = nullptr;
    IPtr<IDMXInterface> Intf;
    IPtr<IDMXStorageInterface> Storage;
    std::vector<std::string> Sent;
    std::vector<std::pair<int, int>> Reports;
    std::vector<std::string> Errors;
};

} // namespace

TEST_F(OSCDelegateTest, ChangesGoOutAsOneMethodBundles) {
    Build(false);
    Intf->SetActive(true);
    EXPECT_THAT(Sent, ElementsAre("/osc/fport i:8000", "/osc/add/UDP i:0"));

    struct Case {
        std::function<void(IDMXInterface*)> Change;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {[](IDMXInterface* i) { i->setDMXCh(0, 128); }, {"/dmx/ch/1 f:128"}},
        {[](IDMXInterface* i) { i->setDMXCh(511, 7); }, {"/dmx/ch/512 f:7"}},
        {[](IDMXInterface* i) { i->SetDMXMaster(255); }, {"/dmx/ch/-1 f:255"}},
        {[](IDMXInterface* i) { i->SetAllFull(); }, {"/dmx/set/set f:1"}},
        {[](IDMXInterface* i) { i->SetAllZero(); }, {"/dmx/set/clear f:1"}},
        {[](IDMXInterface* i) { i->SetBlackOut(true); }, {"/dmx/set/black_out f:1"}},
        {[](IDMXInterface* i) { i->SetBlackOut(false); }, {"/dmx/set/black_out f:0"}},
        {[](IDMXInterface* i) { i->SetDMX(TBytes(512, 9)); }, {}},
        {[](IDMXInterface* i) { i->SetActive(false); }, {"/osc/del/UDP i:0"}},
        {[](IDMXInterface* i) { i->setDMXCh(1, 1); }, {}}, // inactive: nothing goes out
    };
    // Each case clears Sent first, so its expectation covers only its own change. Channel index 0
    // goes out as /dmx/ch/1 and the master as /dmx/ch/-1. The case after SetActive(false) shows
    // that nothing leaves an inactive interface.
    for (size_t k = 0; k < std::size(cases); ++k) {
        Sent.clear();
        cases[k].Change(Intf.get());
        EXPECT_EQ(Sent, cases[k].Expected) << "case " << k;
    }
    // Nothing was fed back locally into our own receiver.
    EXPECT_THAT(Reports, IsEmpty());
}

TEST_F(OSCDelegateTest, ReceivedChannelsMoveTheFadersAndNothingGoesBack) {
    Build(false);
    Activate();
    struct Case {
        std::string Address;
        float Value;
        std::vector<std::pair<int, int>> Reports;
    };
    const Case cases[] = {
        {"/dmx/ch/10", 200.4f, {{9, 200}}},
        {"/dmx/ch/1", 300.0f, {{0, 44}}}, // the low 8 bits
        {"/dmx/set/ch/512", 5.0f, {{511, 5}}},
        {"/dmx/ch/-1", 50.0f, {{-1, 50}}},
        // Numbers that name no channel write nothing: not the master, not every channel.
        {"/dmx/ch/0", 9.0f, {}},
        {"/dmx/ch/-2", 9.0f, {}},
        {"/dmx/ch/-3", 9.0f, {}},
        {"/dmx/ch/513", 9.0f, {}},
        {"/dmx/ch/99999999999", 9.0f, {}},
        {"/dmx/ch/4294967297", 9.0f, {}}, // would wrap to 1 in 32 bits
        {"/dmx/ch/x", 9.0f, {}},
        {"/dmx/ch/+3", 9.0f, {}},
        {"/dmx/ch/", 9.0f, {}},
    };
    // Each float arrives as a (0-based index, value) report. 200.4 reaches channel 9 as 200, and
    // 300 reaches channel 0 as 300 − 256 = 44.
    for (const auto& c : cases) {
        Reports.clear();
        ReceiveFloat(c.Address, c.Value);
        EXPECT_EQ(Reports, c.Reports) << c.Address;
    }
    // These values are the ones the loop left: channel 9 from the first case and the master from
    // the fourth. Channel index 1 was never written, because every malformed address wrote
    // nothing.
    EXPECT_EQ(Intf->getDMXCh(9), 200);
    EXPECT_EQ(Intf->GetDMXMaster(), 50);
    EXPECT_EQ(Intf->getDMXCh(1), 0);
    EXPECT_THAT(Sent, IsEmpty());
    // Reception does not leave the interface in its delegate-updating state, and the empty Sent
    // shows that nothing echoed back.
    EXPECT_FALSE(Intf->GetDelegateUpdating());

    ReceiveFloat("/dmx/set/black_out", 1.0f);
    EXPECT_TRUE(Intf->GetBlackOut());
    EXPECT_THAT(Sent, IsEmpty());
}

TEST_F(OSCDelegateTest, ArraysPackFourChannelsAndThenBlobsAreIgnored) {
    Build(false);
    Activate();
    auto array = [](const std::string& start, uint32_t first) {
        auto m = Msg("/dmx/set/ch/array/" + start, std::string(64, 'i'));
        m->getParameters(0)->SetAsInt(int32_t(first));
        for (int k = 1; k < 64; ++k)
            m->getParameters(k)->SetAsInt(int32_t(0x0A0B0C0Du));
        return m;
    };
    auto blob = Msg("/dmx/set/ch", "b");
    // The blob sets all 512 channels to 3 and has not yet switched the delegate to arrays.
    blob->getParameters(0)->SetAsBlob(TBytes(600, 3)); // longer than a universe: cut
    Receive(blob);
    EXPECT_EQ(Intf->getDMXCh(511), 3);
    EXPECT_FALSE(Dynamic()->GetHasMultiArrays());

    // The 64 ints fill 256 channels, 4 per int in big-endian byte order. The first int gives
    // channels 0 to 3 the values 1, 2, 3, 4, and each later int gives 0x0A, 0x0B, 0x0C, 0x0D.
    // Channels 256 to 511 keep the blob's 3.
    Receive(array("1", 0x01020304u));
    EXPECT_TRUE(Dynamic()->GetHasMultiArrays());
    TBytes want(512, 3);
    const uint8_t first[] = {1, 2, 3, 4};
    std::copy(first, first + 4, want.begin());
    for (size_t i = 4; i < 256; ++i)
        want[i] = uint8_t(0x0A + i % 4);
    EXPECT_EQ(Intf->GetDMX(), want);

    // Starts that name no channel write nothing; one near the end writes only what fits.
    for (const char* start : {"0", "-1", "-2", "513", "4294967297", "z"}) {
        Reports.clear();
        Receive(array(start, 0xFFFFFFFFu));
        EXPECT_THAT(Reports, IsEmpty()) << start;
    }
    EXPECT_EQ(Intf->GetDMXMaster(), 0);
    Reports.clear();
    // Start 511 is index 510, so only the first int's first two bytes fit: 0x11 to channel 510 and
    // 0x22 to channel 511. The rest of the array is dropped.
    Receive(array("511", 0x11223344u));
    EXPECT_THAT(Reports, ElementsAre(std::pair{510, 0x11}, std::pair{511, 0x22}));

    // Once arrays have been seen, a later blob is ignored: channel 0 keeps the 1 the array wrote.
    blob->getParameters(0)->SetAsBlob(TBytes(512, 0));
    Receive(blob);
    EXPECT_EQ(Intf->getDMXCh(0), 1);
    EXPECT_THAT(Sent, IsEmpty());
}

TEST_F(OSCDelegateTest, ActivationAnnouncesTheUDPTransportsOwnPort) {
    auto out = NewOSCShowOutput("127.0.0.1", 9000, 9123);
    auto intf = Supports<IDMXStorageInterface>(out);
    ASSERT_TRUE(intf);
    EXPECT_EQ(intf->GetName(), "PX-40 127.0.0.1");
    EXPECT_EQ(intf->GetHardwareID(), "127.0.0.1:9000");
    EXPECT_EQ(intf->GetShowCount(), 100);
    EXPECT_EQ(intf->GetScenesCount(), 100);
    // Draining first leaves only the activation datagrams, which must go from the local port 9123
    // to the remote port 9000.
    Net.Take();
    intf->SetActive(true);
    std::vector<std::string> sent;
    for (const auto& d : Net.Take()) {
        EXPECT_EQ(d.ToPort, 9000);
        EXPECT_EQ(d.FromPort, 9123);
        osc::OSCDecodePacket(d.Data.data(), d.Data.size(), [&](IOSCMethod* m) { sent.push_back(Text(m)); });
    }
    EXPECT_THAT(sent, ElementsAre("/osc/fport i:9123", "/osc/add/UDP i:0"));

    // The controller's acknowledgement arrives on our port and moves the fader.
    std::vector<std::pair<int, int>> reports;
    intf->SetOnDMXChanged([&](int32_t ch, int32_t v) { reports.emplace_back(ch, v); });
    auto ack = Msg("/dmx/ch/3", "f");
    ack->getParameters(0)->SetAsFloat(77);
    Net.DeliverTo("127.0.0.1", 9123, ack->AsOSCBytes(), "127.0.0.1", 9000);
    // The datagram is handled on the loop, so virtual time must advance before the report appears;
    // /dmx/ch/3 lands on index 2.
    Loop.Advance(10);
    EXPECT_THAT(reports, ElementsAre(std::pair{2, 77}));
    intf->SetActive(false);
    intf.reset();
    out.reset();

    // A taken local port is raised to the caller, and nothing is left behind.
    Net.PortsInUse.insert(9124);
    // Creating the output on a port that is already in use throws, and no DMX interface is left
    // registered.
    EXPECT_THROW(NewOSCShowOutput("127.0.0.1", 9000, 9124), std::exception);
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
}

TEST_F(OSCDelegateTest, StorageCommandsCountShowsAndScenesFromOne) {
    Build();
    auto* d = dynamic_cast<IDMXStorageInterfaceDelegate*>(Device->Delegate);
    int32_t shows = 0, scenes = 0;
    d->GetShowsScenesCount(shows, scenes);
    EXPECT_EQ(shows, 100);
    EXPECT_EQ(scenes, 100);

    struct Case {
        std::function<void()> Call;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {[&] { d->PlayShow(0, false); }, {"/dmx/play/show i:1"}},
        {[&] { d->PlayShow(4, true); }, {"/dmx/play/show_stpgo i:5"}},
        {[&] { d->PlayScene(9); }, {"/dmx/play/scene i:10"}},
        {[&] { d->PlayMakeAction(paStop); }, {"/dmx/play/show/stop f:1"}},
        {[&] { d->PlayMakeAction(paNext); }, {"/dmx/play/show/next f:1"}},
        {[&] { d->PlayMakeAction(paPrev); }, {"/dmx/play/show/prev f:1"}},
        {[&] { d->ClearMemory(); }, {"/dmx/edit/clearMem f:1"}},
        {[&] { d->SetEditMode(true); }, {}},
        {[&] { d->SetEditMode(false); }, {"/Programming"}},
        {[&] { d->SetLiveMode(true); }, {"/dmx/edit/goLive f:1"}},
        {[&] { d->SetLiveMode(false); }, {"/dmx/edit/goLive f:0"}},
        {[&] { d->EditShow(2); }, {"/dmx/edit/show i:3"}},
        {[&] { d->EditScene(0); }, {"/dmx/edit/scene i:1"}},
        {[&] { d->EditMakeAction(eaRec); }, {"/dmx/edit/rec"}},
        {[&] { d->EditMakeAction(eaAddScene); }, {"/dmx/edit/addScene f:1"}},
        {[&] { d->EditMakeAction(eaDelScene); }, {"/dmx/edit/delScene f:1"}},
        {[&] { d->EditMakeAction(eaNext); }, {"/dmx/edit/next f:1"}},
        {[&] { d->EditMakeAction(eaPrev); }, {"/dmx/edit/prev f:1"}},
        {[&] { d->EditMakeAction(eaDelShow); }, {"/dmx/edit/delShow f:1"}},
        {[&] { d->EditSetParameter(epSceneFade, 1500); }, {"/dmx/set/fade f:1500"}},
        {[&] { d->EditSetParameter(epSceneStand, 250); }, {"/dmx/set/stand f:250"}},
        {[&] { d->EditSetParameter(epShowSpeed, 0.5f); }, {"/dmx/play/show/speed f:0.5"}},
    };
    // Indexes are 0-based in the calls and 1-based on the wire: PlayShow(4, true) sends show_stpgo
    // 5. Entering edit mode sends nothing, and leaving it sends /Programming with no argument.
    for (size_t k = 0; k < std::size(cases); ++k) {
        Sent.clear();
        cases[k].Call();
        EXPECT_EQ(Sent, cases[k].Expected) << "case " << k;
    }
}

TEST_F(OSCDelegateTest, ControllerReportsReachTheStorageInterfaceWithoutEcho) {
    Build();
    Activate();
    int changes = 0;
    Storage->SetOnEditParamsChange([&](void*) { ++changes; });

    ReceiveFloat("/dmx/set/fade", 1200);
    ReceiveFloat("/dmx/set/stand", 300);
    ReceiveFloat("/dmx/play/show/speed", 2);
    ReceiveFloat("/dmx/edit/goLive", 1);
    EXPECT_EQ(Storage->GetSceneEditingFade(), 1200);
    EXPECT_EQ(Storage->GetSceneEditingStand(), 300);
    EXPECT_EQ(Storage->GetShowSpeed(), 2);
    EXPECT_TRUE(Storage->GetLiveMode());
    // Each of the four reports fires the edit-parameters callback once.
    EXPECT_EQ(changes, 4);

    // The scene playing: from 1 on the wire; 0, negative and unknown numbers are no scene.
    const std::pair<int32_t, int32_t> playing[] = {{5, 4},   {0, -1},  {100, 99},    {101, -1},
                                                   {-1, -1}, {-7, -1}, {256 + 3, 2}, {200, -1}};
    // The wire number counts from 1, so 5 becomes index 4. The 259 case gives 2, as if only the
    // low 8 bits are used before subtracting one; 200 is beyond the 100 scenes and gives -1.
    for (const auto& [wire, index] : playing) {
        ReceiveInt("/dmx/play/show/scene", wire);
        EXPECT_EQ(Storage->GetSceneCurrent(), index) << wire;
    }

    // Edit reports count only in edit mode.
    ReceiveInt("/dmx/edit/scene", 5);
    ReceiveInt("/dmx/edit/show", 3);
    EXPECT_EQ(Storage->GetShowEditing(), -1);
    EXPECT_EQ(Storage->GetSceneCurrent(), -1);
    Storage->SetEditMode(true);
    Sent.clear();
    ReceiveInt("/dmx/edit/scene", 5);
    EXPECT_EQ(Storage->GetSceneCurrent(), 4);
    ReceiveInt("/dmx/edit/show", 3);
    EXPECT_EQ(Storage->GetShowEditing(), 2);
    // Show 0 on the wire is no show, so editing clears to -1.
    ReceiveInt("/dmx/edit/show", 0);
    EXPECT_EQ(Storage->GetShowEditing(), -1);
    EXPECT_THAT(Sent, IsEmpty());
    EXPECT_FALSE(Storage->GetDelegateUpdating());
}

TEST_F(OSCDelegateTest, BackupWritesTheShowsTableThenEveryScene) {
    Build();
    Peer->Seed();
    auto* progress = InstallProgress();
    foundation::TMemoryStream out;
    Storage->SaveCuesToStream(out);
    // 100 table bytes plus 100 scenes of 524 bytes each.
    ASSERT_EQ(out.Bytes().size(), 52500u);
    EXPECT_EQ(out.Bytes(), Peer->File());
    // Field by field, little-endian: scene 1's stand time at bytes 100 + 524 + 4.
    const uint8_t* s1 = out.Bytes().data() + 100 + 524;
    // Used 1, Prev 1, Next 3, Show 1, then Duration 1001 | 0x80000000 as E9 03 00 80, then Fade 3.
    // The high bit is kept through the signed reply.
    EXPECT_THAT(std::vector<uint8_t>(s1, s1 + 12), ElementsAre(1, 1, 3, 1, 0xE9, 0x03, 0, 0x80, 3, 0, 0, 0));

    ASSERT_EQ(Sent.size(), 101u);
    EXPECT_EQ(Sent[0], "/dmx/edit/showsInfo/get");
    // Scene requests count from 0, unlike the play and edit commands, which count from 1.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Sent[size_t(i) + 1], "/dmx/edit/sceneInfo/get i:" + std::to_string(i));
    EXPECT_EQ(Peer->MaxOutstanding, 1);
    EXPECT_THAT(progress->Titles, ElementsAre("Saving Memory/100"));
    EXPECT_EQ(progress->Position, 100);
    EXPECT_FALSE(progress->Live);
    // The reply registrations are gone: only the delegate's own methods are left.
    EXPECT_EQ(Device->Receiver->GetOSCMethodCount(), 12);
}

TEST_F(OSCDelegateTest, RestoreStopsThenSendsEachSceneAfterTheLastAnswer) {
    Build();
    TController source(100, 100);
    source.Seed();
    foundation::TMemoryStream in(source.File());
    auto* progress = InstallProgress();
    Storage->LoadCuesFromStream(in);

    // One stop, one show-table set, then 100 scene sets, each sent only after the previous answer
    // arrived, as MaxOutstanding 1 confirms.
    ASSERT_EQ(Sent.size(), 102u);
    EXPECT_EQ(Sent[0], "/dmx/play/show/stop f:1");
    EXPECT_EQ(Sent[1], "/dmx/edit/showsInfo/set b:100");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Sent[size_t(i) + 2].rfind("/dmx/edit/sceneInfo/set i:" + std::to_string(i) + " ", 0), 0u)
            << i;
    EXPECT_EQ(Peer->MaxOutstanding, 1);
    EXPECT_EQ(Peer->File(), source.File());
    EXPECT_THAT(progress->Titles, ElementsAre("Restoring Memory/100"));
    EXPECT_FALSE(progress->Live);
    EXPECT_EQ(Device->Receiver->GetOSCMethodCount(), 12);
}

TEST_F(OSCDelegateTest, AShortRestoreFileFailsBeforeAnythingIsSent) {
    Build();
    TController source(100, 100);
    // Every cut is shorter than the 52500 bytes a full file needs, down to one byte short. The
    // file is rejected before any message goes out and before any reply is registered.
    for (size_t cut : {size_t(0), size_t(50), size_t(100), size_t(52499)}) {
        TBytes file = source.File();
        file.resize(cut);
        foundation::TMemoryStream in(file);
        Sent.clear();
        EXPECT_THROW(Storage->LoadCuesFromStream(in), foundation::Exception) << cut;
        EXPECT_THAT(Sent, IsEmpty()) << cut;
    }
    EXPECT_EQ(Device->Receiver->GetOSCMethodCount(), 12);
}

TEST_F(OSCDelegateTest, AnInterruptEndsTheTransferSilentlyAndKeepsTheOldFile) {
    Build();
    Peer->Seed();
    Peer->SilentFrom = 3;
    auto* progress = InstallProgress();
    // The silent controller leaves the transfer waiting on scene 3. The timer fires inside that
    // wait on virtual time, and its handler disables itself so that it interrupts only once.
    platform::TTimer user(1000); // the user gives up after a second
    user.OnTimer = [&] {
        user.SetEnabled(false);
        progress->Interrupt();
    };
    user.SetEnabled(true);
    foundation::TMemoryStream out;
    EXPECT_THROW(Storage->SaveCuesToStream(out), foundation::EAbort);
    // The output holds what was written before the abort: 100 + 3 × 524 = 1672 bytes.
    EXPECT_EQ(out.Bytes().size(), 100u + 3 * 524);
    EXPECT_EQ(progress->Position, 3);
    EXPECT_FALSE(progress->Live);
    EXPECT_EQ(Device->Receiver->GetOSCMethodCount(), 12);
    // The window calling again after the transfer ended changes nothing.
    progress->Interrupt();

    // Through the file: the previous backup stays as it was.
    const std::string path = ::testing::TempDir() + "osc_dmx_backup.bin";
    std::ofstream(path, std::ios::binary) << "previous";
    // The timer is enabled again so that the file transfer is interrupted the same way.
    user.SetEnabled(true);
    EXPECT_THROW(Storage->SaveCuesToFile(path), foundation::EAbort);
    std::ifstream f(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "previous");
    std::remove(path.c_str());

    // The next transfer runs normally.
    Peer->SilentFrom = -1;
    foundation::TMemoryStream again;
    Storage->SaveCuesToStream(again);
    EXPECT_EQ(again.Bytes(), Peer->File());
}

TEST_F(OSCDelegateTest, ASecondTransferIsRefusedWhileOneWaits) {
    // The small memory, 3 scenes and 4 shows, keeps the transfer short. The hook posts one nested
    // backup, which runs inside the outer transfer's wait for its first scene answer.
    Build(true, 3, 4);
    std::string nested;
    bool once = false;
    Device->Server->SetOnOSCBeforeSend([&](IOSCServer*, IOSCMethod* m) {
        if (once || m->GetOSCMethodAddress() != "/dmx/edit/sceneInfo/get") return;
        once = true;
        platform::Post([&] {
            foundation::TMemoryStream other;
            try {
                Storage->SaveCuesToStream(other);
            } catch (const foundation::Exception& e) {
                nested = e.what();
            }
        });
    });
    foundation::TMemoryStream out;
    // The outer transfer still completes with the whole file after the nested one is refused.
    Storage->SaveCuesToStream(out);
    EXPECT_EQ(nested, "A memory transfer is already running on this device");
    EXPECT_EQ(out.Bytes(), Peer->File());
}

TEST_F(OSCDelegateTest, TheDeviceMayBeDroppedDuringATransferAndItsReceiverMayOutliveIt) {
    Build(true, 2, 2);
    auto server = Device->Server;
    auto receiver = Device->Receiver;
    bool dropped = false;
    server->SetOnOSCBeforeSend([&](IOSCServer*, IOSCMethod*) {
        if (dropped) return;
        dropped = true;
        // Posted, so the references are dropped while the transfer waits. Storage still holds the
        // device, so the transfer finishes.
        platform::Post([&] {
            Intf.reset();
            Dev.reset();
        });
    });
    foundation::TMemoryStream out;
    Storage->SaveCuesToStream(out);
    // 2 table bytes plus 2 scenes of 524 bytes each.
    EXPECT_EQ(out.Bytes().size(), 2u + 2 * 524);
    EXPECT_TRUE(dropped);
    Storage.reset(); // the last reference: the device goes now
    Device = nullptr;

    // The receiver lived on: a report must find no callback into the freed delegate.
    EXPECT_EQ(receiver->GetOSCMethodCount(), 0);
    auto m = Msg("/dmx/ch/1", "f");
    m->getParameters(0)->SetAsFloat(1);
    // Dispatching directly to the surviving receiver must reach no callback of the freed delegate;
    // the test passes if this returns.
    osc::OSCDispatch(server.get(), receiver.get(), m.get());
}
