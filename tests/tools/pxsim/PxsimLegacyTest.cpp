// The link client against pxsim's legacy link over loopback: the client's own packets and worker
// timing on the steady clock, pxsim as a separate process with its own reading of the protocol.
// Then pxsim's side alone, against datagrams typed from the protocol's tables.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "devicelink/QVClient.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/Hex.h"
#include "tests/support/LegacySocketClient.h"
#include "tests/support/PxsimProcess.h"
#include "tests/support/WaitFor.h"
#include "tools/pxsim/LegacyLink.h"
#include "tools/pxsim/Options.h"

using namespace devicelink;
using foundation::IPtr;
using foundation::Make;

namespace {

// Waits in place that give the workers and pxsim real time to answer.
class TPacedLoop : public platform::testing::TVirtualLoop {
public:
    // Sleeps one real millisecond before passing each message on, so a wait that turns this loop
    // also lets the client's worker threads and the separate pxsim process make progress on the
    // steady clock between checks.
    void HandleMessage() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TVirtualLoop::HandleMessage();
    }
};

// Start launches pxsim with a legacy link to a free loopback port and connects a client to that
// port. It then waits until the client reports the connection, and from then on records every read
// reply by its address.
class PxsimLegacyTest : public ::testing::Test {
protected:
    // AKeys describe the controller (",mac=...,name=...").
    void Start(std::vector<std::string> AExtra, const std::string& AKeys = "") {
        // The port is chosen before pxsim starts because it goes into pxsim's command line, and
        // the client is then made with the same number.
        Port = testsupport::FreeUdpPort();
        std::vector<std::string> argv = {PXSIM_PATH, "--listen", "127.0.0.1:0", "--legacy",
                                         "127.0.0.1:" + std::to_string(Port) + AKeys};
        argv.insert(argv.end(), AExtra.begin(), AExtra.end());
        Sim = std::make_unique<testsupport::TPxsim>(argv);
        // Waits up to 10000 for pxsim to announce its legacy link; a failure shows everything
        // pxsim printed.
        ASSERT_TRUE(Sim->WaitFor("pxsim legacy link on", 10000)) << Sim->Output();
        Client = Make<testsupport::TLegacySocketClient>(Port);
        // A discover reply made up in place, so the client takes protocol version 9, the version
        // of the datagrams built by Host below, without a real discovery.
        pkt_respuestaDiscover d;
        d.vProt = 9;
        d.vBootloader = 14;
        d.vDisp = 1;
        Client->UpdateFromDiscover(d, "127.0.0.1");
        Client->OnAfterConnect = [this](TQVClient*) { Confirmed = true; };
        Client->OnPacketReceived = [this](TQVClient*, pkt_postCabecera& P, const TBytes& Data) {
            // Only read replies are kept, keyed by their dir. A second reply for the same address
            // replaces the first, and iteration runs in ascending address order.
            if (auto* r = dynamic_cast<pkt_respuestaLectura*>(&P)) Reads[r->dir] = Data;
        };
        ASSERT_TRUE(Client->Connect());
        ASSERT_TRUE(testsupport::RunVirtualUntil(Loop, [this] { return Confirmed; }));
    }
    // Drops the client in the body, before any member is destroyed. Members go in reverse order,
    // so Reads and Confirmed, which the client's callbacks write, would otherwise be destroyed
    // before Client.
    ~PxsimLegacyTest() override { Client.reset(); }

    // Every wait in these tests turns this loop through RunVirtualUntil.
    TPacedLoop Loop;
    uint16_t Port = 0;
    std::unique_ptr<testsupport::TPxsim> Sim;
    IPtr<testsupport::TLegacySocketClient> Client;
    bool Confirmed = false;
    std::map<uint32_t, TBytes> Reads;
};

TEST_F(PxsimLegacyTest, PresetDataWrittenInPiecesReadsBackEqual) {
    Start({});
    TBytes data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + i / 256);
    for (uint32_t at = 0; at < data.size(); at += 256) {
        pkt_escrituraDatos w;
        w.memoria = 3;
        w.tipo = 2;
        w.numDatos = 256;
        w.dir = at;
        // Each piece is the 256-byte slice of data starting at its own address, written to the
        // same memoria and tipo that the reads below ask for.
        Client->enviaPkt(w, 18, TBytes(data.begin() + at, data.begin() + at + 256));
    }
    for (uint32_t at = 0; at < data.size(); at += 256)
        Client->enviaPeticionLectura(3, 2, 256, at);
    // Four distinct addresses must have answered. A repeated reply only overwrites its own entry,
    // so it cannot reach the count early.
    ASSERT_TRUE(testsupport::RunVirtualUntil(Loop, [this] { return Reads.size() == 4; }));
    TBytes back;
    // The map yields addresses 0, 256, 512 and 768 in that order, so back is rebuilt in the order
    // data was written.
    for (auto& [at, bytes] : Reads)
        back.insert(back.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(back, data);
}

// An image of 16 records of every kind of length, each at an address of its own, written to APath;
// the records it holds.
std::map<uint32_t, TBytes> WriteImage(const std::string& APath) {
    // The file opens with 4 bytes of total, filled in at the end. Each record is a 4-byte
    // big-endian address, a count byte and count data bytes, padded with 0xEE to a multiple of 16.
    std::map<uint32_t, TBytes> records;
    TBytes file(4);
    uint32_t total = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        // Lengths run from 1 to 251: k = 0 gives 1, k = 1 gives 18, k = 14 gives 239 and k = 15
        // gives 255 % 251 + 1 = 5.
        const uint8_t count = uint8_t(k * 17 % 251 + 1);
        // Records sit 0x100 apart and never hold more than 251 bytes, so no two records overlap.
        const uint32_t address = 0x8000 + k * 0x100;
        for (int s = 24; s >= 0; s -= 8)
            file.push_back(uint8_t(address >> s));
        file.push_back(count);
        TBytes bytes;
        for (size_t i = 0; i < count; ++i)
            bytes.push_back(uint8_t(k + i));
        file.insert(file.end(), bytes.begin(), bytes.end());
        // The padding rounds the record up to the next multiple of 16. A count of 18 gives (33 /
        // 16) * 16 = 32, so 14 filler bytes; a count of 16 gives none.
        file.insert(file.end(), (count + 15u) / 16 * 16 - count, 0xEE); // filler, never stored
        records[address] = bytes;
        total += count;
    }
    // The total counts data bytes only, not headers or filler, and is written little-endian over
    // the 4 placeholder bytes.
    for (int i = 0; i < 4; ++i)
        file[size_t(i)] = uint8_t(total >> (8 * i));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // pxsim or the client reads the file.
    std::ofstream(APath, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return records;
}

// One directory per test process, so test processes running side by side do not share files. Each
// test removes it when it finishes.
std::filesystem::path TestDir() {
    const auto dir = std::filesystem::temp_directory_path() / ("pxsim-legacy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

TEST_F(PxsimLegacyTest, AnImageCrossesALinkThatDropsAFifthOfThePackets) {
    const auto dir = TestDir();
    const std::string image = (dir / "image.bin").string(), out = (dir / "received.txt").string();
    const auto records = WriteImage(image);

    // "--legacy-drop 20" is the fifth in the test name. pxsim records each record it receives in
    // out.
    Start({"--legacy-drop", "20", "--seed", "7", "--legacy-firmware-out", out});
    EXPECT_FALSE(Client->enviaUpdate(image, 9, 9));

    std::map<uint32_t, TBytes> received;
    std::ifstream in(out);
    std::string line;
    // Each line is a hex address followed by hex bytes. A line "8100 01 02" becomes
    // received[0x8100] = {0x01, 0x02}.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string head;
        words >> head;
        TBytes bytes;
        unsigned v;
        // std::hex stays set on the stream after its first use, so every byte on the line is read
        // as hex.
        while (words >> std::hex >> v)
            bytes.push_back(uint8_t(v));
        received[uint32_t(std::stoul(head, nullptr, 16))] = bytes;
    }
    // The comparison is exact, so a lost record, a stored filler byte or a wrong address fails it.
    EXPECT_EQ(received, records);
    std::filesystem::remove_all(dir);
}

TEST_F(PxsimLegacyTest, AfterACompleteTransferAndResetItReturnsAsTheOSCController) {
    const auto dir = TestDir();
    const std::string image = (dir / "image.bin").string();
    WriteImage(image);
    // The keys after the port name the controller; the OSC answer at the end is checked against
    // them.
    Start({"--legacy-reboot-ms", "200"}, ",mac=00-1A-2B-3C-4D-5E,name=Stage left,type=18");
    EXPECT_FALSE(Client->enviaUpdate(image, 9, 9));
    const std::string up = "legacy 127.0.0.1 osc on 127.0.0.1:";
    ASSERT_TRUE(Sim->WaitFor(up)) << Sim->Output();
    // Waits for the end of the announcing line, so the port digits are complete before atoi reads
    // them.
    ASSERT_TRUE(Sim->WaitFor("\n", 1000, Sim->Output().find(up)));
    // atoi reads the digits that follow the announced text and stops at the newline.
    const uint16_t osc = uint16_t(std::atoi(Sim->Output().c_str() + Sim->Output().find(up) + up.size()));
    EXPECT_NE(Sim->Output().find("legacy 127.0.0.1 firmware complete"), std::string::npos);

    // "/osc/info" with no arguments, typed from OSC's rules.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(osc);
    // The address "/osc/info" is 9 bytes, padded with nul bytes to 12, then the type tag ","
    // padded to 4. Dropping the literal's own terminator sends exactly 16 bytes.
    const char ask[] = "/osc/info\0\0\0,\0\0\0";
    ::sendto(fd, ask, sizeof ask - 1, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    pollfd p{fd, POLLIN, 0};
    std::string answer;
    // Waits at most 3000 ms. With no answer, answer stays empty and both checks below fail,
    // printing it.
    if (::poll(&p, 1, 3000) > 0) {
        char buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A failed recv counts as an empty answer instead of a negative length.
        answer.assign(buf, size_t(std::max<ssize_t>(n, 0)));
    }
    ::close(fd);
    // The device type and mac come from the keys of the legacy address and must appear in the
    // answer as key=value; pairs.
    EXPECT_NE(answer.find("devtype=18;hard_addr=00-1A-2B-3C-4D-5E;"), std::string::npos) << answer;
    EXPECT_NE(answer.find("name=Stage left;"), std::string::npos) << answer;
    std::filesystem::remove_all(dir);
}

} // namespace

namespace pxsim_core_tests {

using pxsim::TLegacyBytes;
using pxsim::TLegacyCore;
using pxsim::TLegacyOptions;

// A version 9 datagram from the host.
TLegacyBytes Host(uint16_t Orden, uint32_t Number, const std::string& Rest = "") {
    // Orden and Number fill the third and fifth fields. Host(23, 0, "00000000") gives "4542 0009
    // 0017 0010 00000000 00000000 00000000".
    char head[64];
    std::snprintf(head, sizeof head, "4542 0009 %04X 0010 %08X 00000000 ", unsigned(Orden), unsigned(Number));
    return testsupport::Hex(head + Rest);
}
// Body of the read datagrams (order 16) below; the reply repeats it before its data.
const std::string kRead4 = "00000001 0000 0004 00000000";

TEST(TLegacyCore, NumbersAcknowledgesAndRepeatsAsTheProgramsExpect) {
    TLegacyCore core(TLegacyOptions{});
    // Nothing is taken before a Connect.
    EXPECT_TRUE(core.Receive(Host(16, 0, kRead4), 0).empty());
    auto out = core.Receive(Host(23, 0, "00000000"), 0);
    ASSERT_EQ(out.size(), 1u);
    // The acknowledgement has order 0x19 = 25 and carries the host's number plus one. The Connect
    // numbered 0 is acknowledged with 1.
    EXPECT_EQ(out[0], testsupport::Hex("4542 0009 0019 0010 00000001 00000000"));
    out = core.Receive(Host(16, 1, kRead4), 0);
    ASSERT_EQ(out.size(), 2u); // the acknowledgement, then the reply, numbered 0
    // The reply has order 0x11 = 17 and the core's own number 0. It echoes kRead4 and then four
    // zero bytes of data.
    EXPECT_EQ(out[1], testsupport::Hex("4542 0009 0011 0010 00000000 00000000 " + kRead4 + " 00000000"));
    // The same Read again: acknowledged, not answered twice.
    out = core.Receive(Host(16, 1, kRead4), 10);
    ASSERT_EQ(out.size(), 1u);
    // The repeated Read numbered 1 is acknowledged with 2, the same rule as the Connect.
    EXPECT_EQ(out[0], testsupport::Hex("4542 0009 0019 0010 00000002 00000000"));
    // Its reply is repeated a second after it went, until the host acknowledges it.
    EXPECT_TRUE(core.Repeat(999).empty());
    // The reply left at time 0, so 999 is too early and 1000 sends it again exactly once.
    EXPECT_EQ(core.Repeat(1000).size(), 1u);
    // Order 25 numbered 1 is the host acknowledging the reply numbered 0, by the same plus-one
    // rule; after it nothing remains to repeat.
    core.Receive(Host(25, 1), 1100);
    EXPECT_TRUE(core.Repeat(5000).empty());
    // A new Connect starts the counting again.
    out = core.Receive(Host(23, 0, "00000000"), 6000);
    // Even at 6000, after the counting has run on, the new Connect is acknowledged with 1 again.
    EXPECT_EQ(out[0], testsupport::Hex("4542 0009 0019 0010 00000001 00000000"));
}

TEST(TLegacyCore, FallsSilentAfterTheGivenNumberOfDatagrams) {
    TLegacyOptions o;
    o.SilentAfter = 2;
    TLegacyCore core(o);
    EXPECT_EQ(core.Receive(Host(23, 0, "00000000"), 0).size(), 1u);
    EXPECT_EQ(core.Receive(Host(6, 1), 0).size(), 1u);
    // The Connect and the first order 6 datagram are the two counted; the third datagram gets
    // nothing.
    EXPECT_TRUE(core.Receive(Host(6, 2), 0).empty());
}

TEST(TLegacyCore, TheCommandLineNamesTheLinkAndItsFaults) {
    auto o = pxsim::ParseOptions({"--legacy", "10.0.0.1", "--legacy-drop", "20", "--seed", "7"});
    ASSERT_EQ(o.Legacy.size(), 1u);
    EXPECT_EQ(o.Legacy[0].Address, "10.0.0.1");
    // An address without a port takes 1000.
    EXPECT_EQ(o.Legacy[0].Port, 1000);
    EXPECT_EQ(o.Legacy[0].DropInPct, 20);
    EXPECT_EQ(o.Legacy[0].Seed, 7u);
    EXPECT_EQ(pxsim::ParseOptions({"--legacy", "127.0.0.1:5000"}).Legacy[0].Port, 5000);
    // Text that is not an address is refused with EUsage.
    EXPECT_THROW(pxsim::ParseOptions({"--legacy", "nowhere"}), pxsim::EUsage);
}

} // namespace pxsim_core_tests
