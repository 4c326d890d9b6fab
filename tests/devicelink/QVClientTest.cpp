// The link client against a device played by the test: the transport records what the transmit
// worker sends, the test hands in the device's datagrams, the workers run on a manual clock and
// the main thread on virtual time. Expected datagrams are typed from the protocol's tables.
#include "devicelink/QVClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/ManualWorkerClock.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/Hex.h"
#include "tests/support/RecordingProgress.h"
#include "uiseams/Dialogs.h"

using namespace devicelink;
using foundation::IPtr;
using foundation::Make;
using platform::testing::TManualWorkerClock;
using platform::testing::TVirtualLoop;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::Hex;

namespace {

// Writes V high byte first, so 0x1234 becomes 12 34; Put32 builds on it the same way, and these
// match the byte order of every hex string in these tests.
void Put16(TBytes& B, uint16_t V) {
    B.push_back(uint8_t(V >> 8));
    B.push_back(uint8_t(V));
}
void Put32(TBytes& B, uint32_t V) {
    Put16(B, uint16_t(V >> 16));
    Put16(B, uint16_t(V));
}
// The shifted byte is promoted to int before the OR, so the result is B[At] * 256 + B[At + 1]; the
// caller must keep At + 1 inside B.
uint16_t Get16(const TBytes& B, size_t At) {
    return uint16_t(B[At] << 8 | B[At + 1]);
}
uint32_t Get32(const TBytes& B, size_t At) {
    return uint32_t(Get16(B, At)) << 16 | Get16(B, At + 2);
}

// A big-endian datagram from the device: the version 9 header, then the packet's own bytes.
TBytes FromDevice(uint16_t Orden, uint32_t Number, const TBytes& Rest = {}) {
    // Mark 45 42 and version 9, then Orden, a length of 16, Number and four zero bytes, making a
    // 16-byte header. Rest is appended unchanged, so ReplyRead's datagram is 16 + 16 = 32 bytes.
    TBytes b = {0x45, 0x42, 0x00, 0x09};
    Put16(b, Orden);
    Put16(b, 16);
    Put32(b, Number);
    Put32(b, 0);
    b.insert(b.end(), Rest.begin(), Rest.end());
    return b;
}
TBytes Ack(uint32_t Next) {
    // Next is the number of the next packet the device expects, so Ack(1) confirms the Connect
    // numbered 0.
    return FromDevice(25, Next);
}
// "Reply Read" of memory 1, 4 bytes at 0, carrying them.
TBytes ReplyRead(uint32_t Number) {
    // After the header come the memory (4 bytes), a 2-byte zero, the count 4, the address 0 (12
    // fixed bytes) and then the four data bytes, which are the only Data a handler receives.
    return FromDevice(17, Number, Hex("00000001 0000 0004 00000000 DEADBEEF"));
}

uint16_t OrdenOf(const TBytes& B) {
    // Offsets follow FromDevice's layout: the Orden at bytes 4 to 5 and the packet number at bytes
    // 8 to 11.
    return Get16(B, 4);
}
uint32_t NumberOf(const TBytes& B) {
    return Get32(B, 8);
}

// The client over a transport that records; OnTransmit plays the device (on the transmit worker).
class TTestClient : public TQVClient {
public:
    // Records under FLock and notifies before calling OnTransmit outside the lock, so a handler
    // may block or feed datagrams back through RecibeDatos without stalling WaitSent or Sent.
    void TransmitBytes(const TBytes& ABytes) override {
        {
            std::lock_guard g(FLock);
            FSent.push_back(ABytes);
        }
        FChanged.notify_all();
        if (OnTransmit) OnTransmit(ABytes);
    }
    // Overrides that let a test decide reachability, presence and the newest firmware version that
    // NotUpdated compares against.
    bool CanReachDevice() override { return Reachable; }
    // Device classes that count a present controller as connected, link or not.
    bool IsConnected() override { return AlwaysPresent || TQVClient::IsConnected(); }
    uint32_t getLatestVersion() override { return Latest; }

    // Returns a copy taken under the lock, so the caller can index it while the transmit worker
    // keeps appending.
    std::vector<TBytes> Sent() {
        std::lock_guard g(FLock);
        return FSent;
    }
    size_t SentCount() { return Sent().size(); }
    // Real time, for the worker to get there; nothing here measures time.
    bool WaitSent(size_t N) {
        std::unique_lock g(FLock);
        // Returns false after ten seconds instead of hanging, so an ASSERT_TRUE on it fails the
        // test when the worker never sends.
        return FChanged.wait_for(g, std::chrono::seconds(10), [&] { return FSent.size() >= N; });
    }
    void SetDevice(uint16_t AVProt, uint16_t ABoot, uint8_t ADisp) {
        // Sets the inherited version fields. The protocol version chooses the header version, as
        // with 0008 versus 0009, and all three feed NotUpdated.
        fVProt = AVProt;
        fVBoot = ABoot;
        fVDisp = ADisp;
    }

    bool Reachable = true;
    bool AlwaysPresent = false;
    uint32_t Latest = 1;
    std::function<void(const TBytes&)> OnTransmit;

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TBytes> FSent;
};

// Kept at namespace scope so the capture-less lambda installed as ui::GetProgressManager can
// return it; the fixture's destructor releases it.
IPtr<ui::IProgressManager> gProgress;

class QVClientTest : public ::testing::Test {
protected:
    QVClientTest() {
        // Progress is a raw view used for inspecting Calls and Close; gProgress holds the
        // reference that keeps it alive.
        Progress = Make<testsupport::TRecordingProgress>();
        gProgress = IPtr<ui::IProgressManager>(Progress);
        ui::GetProgressManager = [] { return gProgress; };
        // Each confirmation question is recorded in the order asked and answered with whatever
        // Answer holds at that moment.
        ui::AskYesNo = [this](const std::string& Text) {
            Questions.push_back(Text);
            return Answer;
        };
        // Every test starts from protocol 9, boot loader 14 and firmware 1, so headers carry
        // version 9 unless a test calls SetDevice.
        Client = Make<TTestClient>();
        Client->SetDevice(9, 14, 1);
        Client->OnConnected = [this](TQVClient*) { Events.push_back("connected"); };
        Client->OnAfterConnect = [this](TQVClient*) { Events.push_back("after connect"); };
        // AForced distinguishes a link lost by the client, recorded as "lost", from an asked-for
        // Disconnect.
        Client->OnDisconnected = [this](TQVClient*, bool AForced) {
            Events.push_back(AForced ? "lost" : "disconnected");
        };
        Client->OnDeviceNotify = [this](TQVClient*, TQVDeviceEvent E) {
            Events.push_back("notify " + std::to_string(int(E)));
        };
        Client->OnPacketReceived = [this](TQVClient*, pkt_postCabecera& P, const TBytes& Data) {
            Received.push_back({P.orden, P.numPacket, Data});
        };
        Client->OnPacketSent = [this](TQVClient*, pkt_postCabecera& P, const TBytes&) {
            Events.push_back("sent " + std::to_string(P.orden) + " #" + std::to_string(P.numPacket));
        };
        Client->OnUpdating = [this](TQVClient*, uint32_t S, uint32_t T) {
            Updating.push_back(std::to_string(S) + "/" + std::to_string(T));
        };
    }
    ~QVClientTest() override {
        // A packet still awaiting its acknowledgement holds the Disconnect back until the link is
        // lost, in worker time.
        StartDriver();
        // The driver must already be running here: Client.reset can block until worker time has
        // moved far enough for the link to be lost.
        Client.reset();
        StopDriver();
        gProgress.reset();
        // The seams are left pointing at nothing that belongs to this fixture, so a later test
        // cannot reach its freed members.
        ui::GetProgressManager = [] { return IPtr<ui::IProgressManager>(); };
        ui::AskYesNo = nullptr;
    }

    // Worker time moves a second whenever both workers wait, while the main thread waits in place.
    void StartDriver() {
        Driver = std::thread([this] {
            // Loops until StopDriver. Each time Settle reports both workers waiting, worker time
            // moves 1000 ms; otherwise it just checks again.
            while (!StopDriving)
                if (Clock.Settle(2, 20)) Clock.Advance(1000);
        });
    }
    void StopDriver() {
        StopDriving = true;
        if (Driver.joinable()) Driver.join();
        // Cleared again so StartDriver can run a second time, as the destructor does after a test
        // that already drove the clock.
        StopDriving = false;
    }

    // Both workers blocked with nothing to do, and everything they handed over taken by the timer.
    void Settle() {
        // A second round catches work that the first round's timer ticks handed back to the
        // workers, such as an acknowledgement for a packet just delivered.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(Clock.Settle(2));
            // Virtual time moves in MsgTimerInterval steps until the main-thread timer has drained
            // everything the workers posted.
            while (Client->PendingMessages() > 0)
                Loop.Advance(TQVClient::MsgTimerInterval);
        }
    }
    void ConnectAcknowledged() {
        // The Connect goes out as #0 and Ack(1) confirms it; Events is then cleared so each test
        // sees only its own events.
        ASSERT_TRUE(Client->Connect());
        ASSERT_TRUE(Client->WaitSent(1));
        Client->RecibeDatos(Ack(1));
        Settle();
        Events.clear();
    }

    struct TReceived {
        uint16_t Orden;
        uint32_t Number;
        TBytes Data;
        // The defaulted comparison lets whole delivery lists be compared with a single EXPECT_EQ.
        bool operator==(const TReceived&) const = default;
    };

    TVirtualLoop Loop;
    TManualWorkerClock Clock;
    testsupport::TRecordingProgress* Progress = nullptr;
    std::vector<std::string> Questions;
    bool Answer = true;
    IPtr<TTestClient> Client;
    std::vector<std::string> Events;
    std::vector<TReceived> Received;
    std::vector<std::string> Updating;
    std::atomic<bool> StopDriving{false};
    std::thread Driver;
};

TEST_F(QVClientTest, ConnectIsNumberedZeroAndConfirmedByItsAcknowledgement) {
    Client->SetDevice(8, 14, 1);
    // Brings both workers to rest before Connect, so the first datagram is the only one WaitSent
    // can see.
    Settle();
    ASSERT_TRUE(Client->Connect());
    // "connected" is raised inside Connect itself, while "after connect" and the sent event wait
    // for the device's acknowledgement.
    EXPECT_THAT(Events, ElementsAre("connected"));
    ASSERT_TRUE(Client->WaitSent(1));
    // Version 8: the header counts the 4 bytes of opts after it.
    EXPECT_EQ(Client->Sent()[0], Hex("4542 0008 0017 0004 00000000 00000000 00000000"));
    Settle();
    EXPECT_THAT(Events, ElementsAre("connected"));
    Client->RecibeDatos(Ack(1));
    Settle();
    EXPECT_THAT(Events, ElementsAre("connected", "after connect", "sent 23 #0"));
    EXPECT_EQ(Client->TxQueueCount(), 0);
}

TEST_F(QVClientTest, DevicePacketsAreDeliveredOnceInOrderAndAlwaysAcknowledged) {
    ConnectAcknowledged();
    // The client answers with the number it expects next: 1 after delivering #0, and 2 after #1.
    const TBytes ack1 = Hex("4542 0009 0019 0010 00000001 00000000");
    const TBytes ack2 = Hex("4542 0009 0019 0010 00000002 00000000");
    Client->RecibeDatos(ReplyRead(0));
    ASSERT_TRUE(Client->WaitSent(2));
    Settle();
    Client->RecibeDatos(ReplyRead(0)); // the device did not hear our acknowledgement
    ASSERT_TRUE(Client->WaitSent(3));
    Settle();
    // Packet #5 is acknowledged with 1 and not kept; only #0 and #1 end up in Received.
    Client->RecibeDatos(ReplyRead(5)); // ahead of its turn
    ASSERT_TRUE(Client->WaitSent(4));
    Settle();
    Client->RecibeDatos(ReplyRead(1));
    ASSERT_TRUE(Client->WaitSent(5));
    Settle();
    const auto sent = Client->Sent();
    EXPECT_EQ(sent[1], ack1);
    EXPECT_EQ(sent[2], ack1);
    EXPECT_EQ(sent[3], ack1);
    EXPECT_EQ(sent[4], ack2);
    EXPECT_EQ(Received, (std::vector<TReceived>{{17, 0, Hex("DEADBEEF")}, {17, 1, Hex("DEADBEEF")}}));
}

TEST_F(QVClientTest, AnAcknowledgementOvertakesAPacketAwaitingItsOwn) {
    // No acknowledgement of the Connect is given, so #0 stays at the head of the queue waiting for
    // its own.
    ASSERT_TRUE(Client->Connect());
    ASSERT_TRUE(Client->WaitSent(1));
    Settle();
    Client->RecibeDatos(ReplyRead(0));
    ASSERT_TRUE(Client->WaitSent(2));
    Settle();
    // The acknowledgement of the device's #0 (Orden 25) goes out ahead of the unconfirmed Connect.
    EXPECT_EQ(OrdenOf(Client->Sent()[1]), 25);
    // One repeat interval plus one transmit poll brings the Connect due for a second sending.
    Clock.Advance(TQVClient::RepeatMs + TQVClient::TxPollMs);
    ASSERT_TRUE(Client->WaitSent(3));
    Settle();
    EXPECT_EQ(Client->Sent()[2], Client->Sent()[0]); // the Connect again, not the acknowledgement
    EXPECT_EQ(Client->SentCount(), 3u);
}

TEST_F(QVClientTest, QueuedAcknowledgementsCollapseIntoTheNewest) {
    ConnectAcknowledged();
    // Hold the transmit worker inside the transport while the device's packets arrive.
    std::mutex gate;
    std::unique_lock held(gate);
    // Main holds gate, so the worker records the first acknowledgement and then blocks in
    // OnTransmit until held is unlocked.
    Client->OnTransmit = [&](const TBytes&) { std::lock_guard g(gate); };
    Client->RecibeDatos(ReplyRead(0));
    ASSERT_TRUE(Client->WaitSent(2));
    for (uint32_t n = 1; n < 5; ++n)
        Client->RecibeDatos(ReplyRead(n));
    // Delivery runs on the main loop and needs no transmit worker, so all five packets arrive
    // while the acknowledgements queue up.
    while (Received.size() < 5)
        Loop.Advance(TQVClient::MsgTimerInterval);
    held.unlock();
    Settle();
    Client->OnTransmit = nullptr;
    const auto sent = Client->Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Acks 2 to 5 were queued while the worker was held; only the newest, numbered 5, goes out, so
    // three datagrams in all.
    EXPECT_EQ(NumberOf(sent[1]), 1u);
    EXPECT_EQ(sent[2], Hex("4542 0009 0019 0010 00000005 00000000"));
}

TEST_F(QVClientTest, DisconnectAtTheHeadGoesOutOnceAndClearsTheQueue) {
    ConnectAcknowledged();
    Client->Disconnect();
    // Disconnect reports at once with AForced false and empties the queue before the worker has
    // sent anything.
    EXPECT_THAT(Events, ElementsAre("disconnected"));
    EXPECT_EQ(Client->TxQueueCount(), 0);
    // Five repeat intervals with no acknowledgement bring no second sending of the Disconnect.
    Clock.Advance(5 * TQVClient::RepeatMs);
    Settle();
    const auto sent = Client->Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The Disconnect is Orden 24 numbered 1, the number after the Connect.
    EXPECT_EQ(sent[1], Hex("4542 0009 0018 0010 00000001 00000000"));
    // Nothing goes out on a closed link.
    Client->enviaLecturaPaginas(0);
    Settle();
    EXPECT_EQ(Client->SentCount(), 2u);
}

TEST_F(QVClientTest, APacketNeverAcknowledgedGoesOutTenTimesASecondApartThenTheLinkIsLost) {
    ASSERT_TRUE(Client->Connect());
    ASSERT_TRUE(Client->WaitSent(1));
    for (size_t sendings = 1; sendings <= 10; ++sendings) {
        Settle();
        // One millisecond short of the repeat interval nothing more is sent; the next poll after
        // it brings the following sending.
        Clock.Advance(TQVClient::RepeatMs - 1);
        Settle();
        ASSERT_EQ(Client->SentCount(), sendings);
        ASSERT_THAT(Events, ElementsAre("connected"));
        Clock.Advance(TQVClient::TxPollMs);
        // After the tenth sending the next due time loses the link instead of sending an eleventh.
        if (sendings < 10) {
            ASSERT_TRUE(Client->WaitSent(sendings + 1));
        }
    }
    Settle();
    EXPECT_THAT(Events, ElementsAre("connected", "lost"));
    // Thirty more repeat intervals show the lost link neither sends again nor raises a second
    // event.
    Clock.Advance(30 * TQVClient::RepeatMs);
    Settle();
    EXPECT_EQ(Client->SentCount(), 10u);
    EXPECT_THAT(Events, ElementsAre("connected", "lost"));
    EXPECT_FALSE(Client->IsConnected());
}

TEST_F(QVClientTest, ASilentLinkIsPingedAfterTenSecondsAndLostAfterTwenty) {
    ConnectAcknowledged();
    // No traffic since the acknowledged Connect, and one millisecond before IdleMs no Ping is sent
    // yet.
    Clock.Advance(TQVClient::IdleMs - 1);
    Settle();
    EXPECT_EQ(Client->SentCount(), 1u);
    Clock.Advance(1);
    ASSERT_TRUE(Client->WaitSent(2));
    // The Ping is Orden 6 and takes the number 1, which the Connect's acknowledgement left next.
    EXPECT_EQ(Client->Sent()[1], Hex("4542 0009 0006 0010 00000001 00000000"));
    // One Ping per second follows from IdleMs through IdleMs + 9000, ten in all. The loss comes at
    // IdleMs + 10000 with no eleventh Ping.
    for (int second = 11; second < 20; ++second) {
        Settle();
        Clock.Advance(1000);
    }
    Settle();
    Clock.Advance(999);
    Settle();
    EXPECT_THAT(Events, IsEmpty());
    Clock.Advance(1);
    Settle();
    EXPECT_THAT(Events, ElementsAre("lost"));
    EXPECT_EQ(Client->SentCount(), 11u); // the Connect and ten Pings
}

TEST_F(QVClientTest, AClosedLinkStaysQuietWhateverIsConnectedSays) {
    // IsConnected now reports true even after Disconnect.
    Client->AlwaysPresent = true;
    ConnectAcknowledged();
    Client->Disconnect();
    Settle();
    Events.clear();
    // Sixty seconds of worker time bring no Ping and no event although IsConnected reports true
    // throughout.
    for (int second = 0; second < 60; ++second) {
        Clock.Advance(1000);
        Settle();
    }
    EXPECT_THAT(Events, IsEmpty());
    EXPECT_EQ(Client->SentCount(), 2u); // the Connect and the Disconnect, no Ping
}

TEST_F(QVClientTest, DatagramsThatAreNotOursAreDroppedUnacknowledged) {
    ConnectAcknowledged();
    TBytes littleEndian = ReplyRead(0);
    // Mark bytes swapped to 42 45, as a little-endian sender would write them.
    littleEndian[0] = 0x42, littleEndian[1] = 0x45;
    TBytes wrongMark = ReplyRead(0);
    wrongMark[0] = 0x00, wrongMark[1] = 0x00;
    const TBytes read = ReplyRead(0);
    // The 15 bytes fall one short of the 16-byte header, and the 27 bytes one short of the header
    // plus the read's 12 fixed fields.
    const TBytes shortHeader(read.begin(), read.begin() + 15);
    const TBytes shortRecord(read.begin(), read.begin() + 27);
    const TBytes unknownCode = FromDevice(7, 0);
    const TBytes discoverReply = FromDevice(3, 0, TBytes(104, 0));
    for (const TBytes& d : {littleEndian, wrongMark, shortHeader, shortRecord, unknownCode, discoverReply}) {
        Client->RecibeDatos(d);
        Settle();
    }
    // Only the Connect was ever sent: none of these was acknowledged, and none reached
    // OnPacketReceived.
    EXPECT_EQ(Client->SentCount(), 1u);
    EXPECT_THAT(Received, IsEmpty());
    // The packet they imitated is still the one expected.
    Client->RecibeDatos(ReplyRead(0));
    ASSERT_TRUE(Client->WaitSent(2));
    Settle();
    EXPECT_EQ(Received.size(), 1u);
}

TEST_F(QVClientTest, AnAcknowledgementBeyondWhatWasSentIsIgnored) {
    ConnectAcknowledged();
    // Memory 200, then 1, then 16, then address 0x100, laid out in that order after the header,
    // with the Read numbered 1.
    Client->enviaPeticionLectura(200, 1, 16, 0x100);
    ASSERT_TRUE(Client->WaitSent(2));
    // Memory 200 in a signed 32-bit field.
    EXPECT_EQ(Client->Sent()[1], Hex("4542 0009 0010 0010 00000001 00000000 000000C8 0001 0010 00000100"));
    Client->RecibeDatos(Ack(3)); // the Read is #1: 3 names a packet never sent
    Settle();
    EXPECT_THAT(Events, IsEmpty());
    // With the stray Ack ignored, the Read is still unconfirmed, so it goes out a second time
    // after one repeat interval and a poll.
    Clock.Advance(TQVClient::RepeatMs + TQVClient::TxPollMs);
    ASSERT_TRUE(Client->WaitSent(3));
    // Ack(2) names the packet after #1, so it confirms the Read and empties the queue.
    Client->RecibeDatos(Ack(2));
    Settle();
    EXPECT_THAT(Events, ElementsAre("sent 16 #1"));
    EXPECT_EQ(Client->TxQueueCount(), 0);
}

TEST_F(QVClientTest, NotUpdatedComparesProtocolBootLoaderAndFirmware) {
    struct TCase {
        uint16_t VProt, Boot;
        uint8_t Disp;
        int Expected;
    };
    // The reference device is protocol 9 and boot loader 14 with Latest 5, which gives 0. An older
    // boot loader or firmware gives 1; a newer firmware, or a newer boot loader even with older
    // firmware, gives 2. Protocol 8 gives 3 and protocol 10 gives 4.
    Client->Latest = 5;
    for (auto c : {TCase{9, 14, 5, 0}, TCase{9, 13, 5, 1}, TCase{9, 14, 4, 1}, TCase{9, 14, 6, 2},
                   TCase{9, 15, 4, 2}, TCase{8, 14, 5, 3}, TCase{10, 14, 5, 4}}) {
        Client->SetDevice(c.VProt, c.Boot, c.Disp);
        EXPECT_EQ(Client->NotUpdated(), c.Expected) << c.VProt << " " << c.Boot << " " << int(c.Disp);
    }
    // An outdated device gets only the packets marked for it.
    ConnectAcknowledged();
    // Boot loader 13 makes NotUpdated return 1 from here on, while the link stays connected.
    Client->SetDevice(9, 13, 5);
    pkt_peticionInfo plain, marked;
    marked.options = 2;
    // The second argument matches the Orden 8 in the expected datagram.
    Client->enviaPkt(plain, 8);
    Client->enviaPkt(marked, 8);
    ASSERT_TRUE(Client->WaitSent(2));
    Settle();
    // The plain packet was not sent and took no number, so the marked one goes out as #1.
    ASSERT_EQ(Client->SentCount(), 2u);
    EXPECT_EQ(Client->Sent()[1], Hex("4542 0009 0008 0010 00000001 00000000 00000000"));
}

TEST_F(QVClientTest, UpdateFromDiscoverTakesVersionsAndAUsableTimeStamp) {
    const double stamp = 45000.123456789; // bits 40E5F903 F35BA6E7
    // The stamp travels as the high and low 32-bit words of the double's bit pattern.
    pkt_respuestaDiscover d;
    d.timeStampHW = 0x40E5F903;
    d.timeStampLW = 0xF35BA6E7;
    d.vBootloader = 14;
    d.vDisp = 3;
    d.vHardware = 255;
    d.vProt = 7;
    Client->UpdateFromDiscover(d, "10.0.0.2");
    EXPECT_EQ(Client->vProt(), 7);
    EXPECT_EQ(Client->vBoot(), 14);
    EXPECT_EQ(Client->vDisp(), 3);
    // A hardware version of 255 reads back as 0, while 2 below is kept.
    EXPECT_EQ(Client->vHardware(), 0);
    EXPECT_EQ(Client->TimeStamp(), stamp);
    d.vHardware = 2;
    // Protocol 6 yields no time stamp even though the same bits are supplied.
    d.vProt = 6;
    Client->UpdateFromDiscover(d, "10.0.0.2");
    EXPECT_EQ(Client->vHardware(), 2);
    EXPECT_EQ(Client->TimeStamp(), 0);
    d.vProt = 9;
    // A NaN is not kept as a time stamp either; it reads back as 0.
    d.timeStampHW = 0x7FF80000; // not a number
    d.timeStampLW = 0;
    Client->UpdateFromDiscover(d, "10.0.0.2");
    EXPECT_EQ(Client->TimeStamp(), 0);
}

TEST_F(QVClientTest, TheTimeStampGoesOutAsASetConfig) {
    ConnectAcknowledged();
    Client->SetTimeStamp(45000.123456789);
    ASSERT_TRUE(Client->WaitSent(2));
    // The payload carries 00000000 0004 0000, then the low word before the high word, then 20 zero
    // bytes. The length field stays 16 at version 9.
    EXPECT_EQ(Client->Sent()[1], Hex("4542 0009 000A 0010 00000001 00000000"
                                     "00000000 0004 0000 F35BA6E7 40E5F903"
                                     "00000000 00000000 00000000 00000000 00000000"));
}

// ---- Firmware

struct TRecordSpec {
    // One record of a test image: a big-endian address and a data count of at most 255.
    uint32_t Address;
    uint8_t Count;
};

// An image as the file holds it; the filler bytes differ from the data, and are sent as they are.
TBytes Image(const std::vector<TRecordSpec>& ARecords, std::optional<uint32_t> ATotal = std::nullopt) {
    // The total defaults to the sum of the counts; ATotal lets a test write a total the records
    // disagree with.
    uint32_t total = 0;
    for (auto r : ARecords)
        total += r.Count;
    total = ATotal.value_or(total);
    // The total is little-endian, unlike the big-endian record addresses that follow.
    TBytes b = {uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24)};
    // Data bytes count up across all records and wrap at 256, so every slice of the image is
    // distinct.
    uint8_t v = 0;
    for (auto r : ARecords) {
        Put32(b, r.Address);
        b.push_back(r.Count);
        // Data is padded to a multiple of 16, so counts 0, 16, 20 and 250 occupy 0, 16, 32 and 256
        // bytes.
        const size_t padded = (size_t(r.Count) + 15) / 16 * 16;
        for (size_t i = 0; i < padded; ++i)
            b.push_back(i < r.Count ? v++ : 0xEE);
    }
    return b;
}

class QVClientUpdateTest : public QVClientTest {
protected:
    QVClientUpdateTest() {
        // The process id in the directory name keeps test processes running at the same time from
        // sharing files.
        Dir = std::filesystem::temp_directory_path() / ("qvclient-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    ~QVClientUpdateTest() override { std::filesystem::remove_all(Dir); }
    std::string Write(const TBytes& AImage) {
        // Every call overwrites the same image.bin, so each path is only good until the next
        // Write.
        const auto path = (Dir / "image.bin").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(AImage.data()), AImage.size());
        return path;
    }
    // The device acknowledges each packet as it arrives, until told to stop.
    void AutoAcknowledge() {
        // The client itself: the reference is gone while the client disconnects on its way out.
        Client->OnTransmit = [this, client = Client.get()](const TBytes& B) {
            // Acknowledgements (25) and the Reset (11) get no reply; while Deaf is set nothing is
            // acknowledged.
            if (OrdenOf(B) == 25 || OrdenOf(B) == 11 || Deaf) return;
            // Runs on the transmit worker, inside TransmitBytes.
            client->RecibeDatos(Ack(NumberOf(B) + 1));
        };
    }
    std::vector<TBytes> Updates() {
        std::vector<TBytes> out;
        for (auto& b : Client->Sent())
            if (OrdenOf(b) == 14 || OrdenOf(b) == 11) out.push_back(b);
        return out;
    }

    std::filesystem::path Dir;
    std::atomic<bool> Deaf{false};
    // A record with no data, a 16-byte one at the same address, and 20 and 250 bytes, for a total
    // of 286.
    const std::vector<TRecordSpec> Records = {{0x1000, 0}, {0x1000, 16}, {0x1010, 20}, {0x2000, 250}};
};

TEST_F(QVClientUpdateTest, AnImageGoesOutRecordByRecordThenTheDeviceRestarts) {
    const TBytes image = Image(Records);
    // Total, then five header bytes per record plus 0, 16, 32 and 256 padded bytes: 328 in all.
    ASSERT_EQ(image.size(), 4u + 5 + 5 + 16 + 5 + 32 + 5 + 256);
    const std::string file = Write(image);
    ConnectAcknowledged();
    AutoAcknowledge();
    // Returns false once the transfer has run through to the Reset; every refused, cancelled or
    // lost transfer below returns true.
    EXPECT_FALSE(Client->enviaUpdate(file, 7, 5));
    ASSERT_TRUE(Client->WaitSent(7)); // the Reset leaves the queue just before it goes out
    const auto sent = Updates();
    ASSERT_EQ(sent.size(), 6u);
    // Version 5 headers count what follows them: 16 fixed bytes plus the payload.
    EXPECT_EQ(sent[0], Hex("4542 0005 000E 0010 00000001 00000000 0000011E 00000000 00000001 00000007"));
    EXPECT_EQ(sent[1], Hex("4542 0005 000E 0010 00000002 00000000 00000000 00001000 00000002 00000007"));
    const TBytes head16 = Hex("4542 0005 000E 0020 00000003 00000000 00000010 00001000 00000002 00000007");
    EXPECT_EQ(TBytes(sent[2].begin(), sent[2].begin() + 32), head16);
    // Record 2's data starts after the 4-byte total and two 5-byte record headers, at 14, and its
    // 16 bytes end at 30.
    EXPECT_EQ(TBytes(sent[2].begin() + 32, sent[2].end()), TBytes(image.begin() + 14, image.begin() + 30));
    const TBytes head20 = Hex("4542 0005 000E 0030 00000004 00000000 00000014 00001010 00000002 00000007");
    EXPECT_EQ(TBytes(sent[3].begin(), sent[3].begin() + 32), head20);
    // Record 3's 20 bytes are padded to 32, so the length field is 0x30 and the slice runs from 35
    // to 67.
    EXPECT_EQ(TBytes(sent[3].begin() + 32, sent[3].end()), TBytes(image.begin() + 35, image.begin() + 67));
    EXPECT_EQ(sent[4].size(), 32u + 256);
    EXPECT_EQ(Get32(sent[4], 16), 250u);
    EXPECT_EQ(TBytes(sent[4].begin() + 32, sent[4].end()), TBytes(image.begin() + 72, image.end()));
    // The Reset is Orden 11 with a one-byte payload of 0, numbered 6 after the five update
    // packets.
    EXPECT_EQ(sent[5], Hex("4542 0005 000B 0001 00000006 00000000 00"));
    // Running sums of data bytes out of 286: 16, then 16 + 20 = 36, then 36 + 250 = 286.
    EXPECT_THAT(Updating, ElementsAre("0/286", "16/286", "36/286", "286/286"));
    Settle();
    EXPECT_THAT(Events, testing::IsSupersetOf({"lost", "notify 2"}));
    EXPECT_FALSE(Client->IsConnected());
    EXPECT_THAT(Progress->Calls,
                ElementsAre("getTicket(286,asks,Updating)", "setTicket(0,0)", "setTicket(0,16)",
                            "setTicket(0,36)", "setTicket(0,286)", "releaseTicket(0)"));
    EXPECT_THAT(Questions, IsEmpty());
}

TEST_F(QVClientUpdateTest, ACancelConfirmedInTheProgressWindowStillRestartsTheDevice) {
    const std::string file = Write(Image(Records));
    ConnectAcknowledged();
    AutoAcknowledge();
    Client->OnUpdating = [this](TQVClient*, uint32_t S, uint32_t) {
        // The first answer is no, so Close returns false and the transfer goes on; the second is
        // yes and ends it.
        if (S == 16) {
            Answer = false;
            EXPECT_FALSE(Progress->Close());
            Answer = true;
            EXPECT_TRUE(Progress->Close());
        }
    };
    EXPECT_TRUE(Client->enviaUpdate(file, 7, 5));
    ASSERT_TRUE(Client->WaitSent(5));
    EXPECT_THAT(Questions, ElementsAre(LegacyUpdateCancelQuestion, LegacyUpdateCancelQuestion));
    const auto sent = Updates();
    // The 20-byte and 250-byte records never go out, yet the Reset does.
    ASSERT_EQ(sent.size(), 4u); // opening, two records, Reset
    EXPECT_EQ(OrdenOf(sent.back()), 11);
    Settle();
    EXPECT_THAT(Events, testing::IsSupersetOf({"lost", "notify 2"}));
}

TEST_F(QVClientUpdateTest, ALinkLostMidwayEndsTheTransferWithoutAReset) {
    const std::string file = Write(Image(Records));
    ConnectAcknowledged();
    AutoAcknowledge();
    Client->OnUpdating = [this](TQVClient*, uint32_t S, uint32_t) {
        if (S == 16) Deaf = true;
    };
    // enviaUpdate blocks on the main thread while its record waits for worker time, so the driver
    // must move that time forward.
    StartDriver();
    EXPECT_TRUE(Client->enviaUpdate(file, 7, 5));
    StopDriver();
    const auto sent = Updates();
    EXPECT_EQ(OrdenOf(sent.back()), 14);
    // The opening and the records of 0 and 16 bytes, then the 20-byte record sent ten times with
    // no Reset after it.
    EXPECT_EQ(sent.size(), 3u + 10); // the record after the deafness went out ten times
    Settle();
    EXPECT_THAT(Events, testing::Contains("lost"));
    EXPECT_THAT(Events, testing::Not(testing::Contains("notify 2")));
    EXPECT_EQ(Progress->Calls.back(), "releaseTicket(0)");
}

TEST_F(QVClientUpdateTest, NothingGoesOutForABadVersionFileOrImage) {
    ConnectAcknowledged();
    AutoAcknowledge();
    const std::string good = Write(Image(Records));
    // Versions 3 and 65535 are refused, while 5 and 9 are accepted in the other tests.
    EXPECT_TRUE(Client->enviaUpdate(good, 7, 3));
    EXPECT_TRUE(Client->enviaUpdate(good, 7, 65535));
    EXPECT_TRUE(Client->enviaUpdate((Dir / "missing.bin").string(), 7, 5));
    // One byte short, so the last record's padding ends past the end of the file.
    TBytes pastEnd = Image(Records);
    pastEnd.resize(pastEnd.size() - 1);
    const TBytes images[] = {
        pastEnd,
        Image(Records, 300),           // ends before its total
        Image(Records, 100),           // the counts overshoot it
        Image({{0, 255}}, 0x7FFFFFF0), // a total near 2^31
        TBytes{1, 0},                  // not even a total
    };
    for (const TBytes& bad : images)
        EXPECT_TRUE(Client->enviaUpdate(Write(bad), 7, 5));
    Settle();
    // Every refusal happened before anything was queued: only the Connect was sent, and no
    // progress ticket was opened.
    EXPECT_EQ(Client->SentCount(), 1u);
    EXPECT_TRUE(Client->IsConnected());
    EXPECT_THAT(Progress->Calls, IsEmpty());
}

TEST_F(QVClientUpdateTest, AnEmptyImageOpensAndRestarts) {
    ConnectAcknowledged();
    AutoAcknowledge();
    // A total of 0 and no records still sends the opening packet and the Reset, and returns false.
    EXPECT_FALSE(Client->enviaUpdate(Write(Image({})), 7, 9));
    ASSERT_TRUE(Client->WaitSent(3));
    const auto sent = Updates();
    ASSERT_EQ(sent.size(), 2u);
    // The opening packet's total sits at byte 16, right after the header.
    EXPECT_EQ(Get32(sent[0], 16), 0u);
    EXPECT_EQ(OrdenOf(sent[1]), 11);
}

// ---- Reset and destruction

TEST_F(QVClientTest, ResetDeviceMayFreeTheClientFromItsHandler) {
    // The handler drops the fixture's only reference, so the object is freed while ResetDevice is
    // still on the stack.
    ConnectAcknowledged();
    Client->OnDeviceNotify = [this](TQVClient*, TQVDeviceEvent E) {
        Events.push_back("notify " + std::to_string(int(E)));
        Client.reset(); // the last reference goes while ResetDevice runs
    };
    TTestClient* raw = Client.get();
    // Atomic because it is set on the transmit worker and read here.
    std::atomic<bool> sawReset{false};
    raw->OnTransmit = [&](const TBytes& B) {
        if (OrdenOf(B) == 11) sawReset = true;
    };
    raw->ResetDevice(); // returns to a freed client: its workers were joined on the way
    EXPECT_TRUE(sawReset);
    EXPECT_EQ(Client.get(), nullptr);
    // The second from the destruction itself.
    EXPECT_THAT(Events, ElementsAre("lost", "notify 2", "notify 2"));
}

TEST_F(QVClientUpdateTest, FreeingAClientWithAPacketAwaitingAcknowledgementEnds) {
    ConnectAcknowledged();
    // Packet #1 is never acknowledged, because no OnTransmit is installed to answer it.
    Client->enviaLecturaPaginas(0x400);
    ASSERT_TRUE(Client->WaitSent(2));
    // The driver supplies the ten seconds of worker time the Disconnect waits through before the
    // link is lost.
    StartDriver();
    Client.reset(); // its Disconnect waits behind the Tell pages until the link is lost
    StopDriver();
    EXPECT_THAT(Events, ElementsAre("lost", "notify 2"));
}

TEST(TManualWorkerClock, AdvanceWakesTimedWaitsOnlyOnceTheyAreDue) {
    TManualWorkerClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> woke{0};
    std::thread t([&] {
        std::unique_lock l(m);
        // A timed wait whose predicate never holds, so it can only end when the clock reaches
        // Now() + 100.
        clock.WaitUntil(l, cv, clock.Now() + 100, [] { return false; });
        woke = 1;
        // No deadline, so only a notify with woke set to 2 can end this wait.
        clock.WaitUntil(l, cv, std::nullopt, [&] { return woke == 2; });
        woke = 3;
    });
    // Settle(1) returns once the one waiting thread is blocked in its wait.
    ASSERT_TRUE(clock.Settle(1));
    // At 99 of 100 ms the wait is not yet due.
    clock.Advance(99);
    ASSERT_TRUE(clock.Settle(1));
    EXPECT_EQ(woke, 0);
    clock.Advance(1);
    ASSERT_TRUE(clock.Settle(1));
    EXPECT_EQ(woke, 1);
    // A million milliseconds do not end a wait without a deadline.
    clock.Advance(1000000);
    ASSERT_TRUE(clock.Settle(1));
    EXPECT_EQ(woke, 1);
    {
        std::lock_guard g(m);
        // Set under the same mutex the waiter holds, so the change cannot fall between its
        // predicate check and its wait.
        woke = 2;
    }
    clock.Notify(cv);
    t.join();
    EXPECT_EQ(woke, 3);
}

} // namespace
