#include "tools/pxsim/LegacyLink.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/pxsim/Endpoint.h"

namespace pxsim {

namespace {

constexpr uint16_t Mark = 0x4542;
constexpr uint16_t kPing = 6, kGetInfo = 8, kGetInfoReply = 9, kSetConfig = 10, kReset = 11, kCheckPass = 12,
                   kReplyPass = 13, kUpdate = 14, kRead = 16, kReplyRead = 17, kWrite = 18, kTellPages = 21,
                   kReplyPages = 22, kConnect = 23, kDisconnect = 24, kAck = 25;
constexpr size_t Header = 16;
constexpr size_t PresetLimit = 1 << 20;

uint16_t Get16(const TLegacyBytes& B, size_t At) {
    return uint16_t(B[At] << 8 | B[At + 1]);
}
uint32_t Get32(const TLegacyBytes& B, size_t At) {
    return uint32_t(Get16(B, At)) << 16 | Get16(B, At + 2);
}
void Put16(TLegacyBytes& B, uint16_t V) {
    B.push_back(uint8_t(V >> 8));
    B.push_back(uint8_t(V));
}
void Put32(TLegacyBytes& B, uint32_t V) {
    Put16(B, uint16_t(V >> 16));
    Put16(B, uint16_t(V));
}

TLegacyBytes Packet(uint16_t Orden, uint32_t Number, const TLegacyBytes& Fields = {}) {
    TLegacyBytes b;
    Put16(b, Mark);
    Put16(b, 9);
    Put16(b, Orden);
    Put16(b, Header);
    Put32(b, Number);
    Put32(b, 0);
    b.insert(b.end(), Fields.begin(), Fields.end());
    return b;
}

// The fixed size of what the host sends with each command; shorter datagrams are not taken.
size_t FixedSize(uint16_t Orden) {
    switch (Orden) {
    case kRead:
    case kWrite:
        return 28;
    case kTellPages:
    case kGetInfo:
        return 20;
    case kCheckPass:
        return 24;
    case kSetConfig:
        return 52;
    case kUpdate:
        return 32;
    case kReset:
        return 17;
    default:
        return Header;
    }
}

// Bytes [At, At + Count) of a memory, zeros where it has none.
TLegacyBytes Slice(const TLegacyBytes& Memory, size_t At, size_t Count) {
    TLegacyBytes out(Count, 0);
    for (size_t i = 0; i < Count && At + i < Memory.size(); ++i)
        out[i] = Memory[At + i];
    return out;
}

} // namespace

void TLegacyCore::Restart() {
    FExpectIn = FNextOut = 0;
    FOwn.clear();
}

bool TLegacyCore::Chance(double Pct) {
    return Pct > 0 && std::uniform_real_distribution<double>(0, 100)(FRandom) < Pct;
}

void TLegacyCore::Print(const std::string& Line) const {
    if (FOptions.Log) std::fprintf(FOptions.Log, "legacy %s\n", Line.c_str());
}

std::vector<TLegacyBytes> TLegacyCore::Receive(const TLegacyBytes& In, double Now) {
    std::vector<TLegacyBytes> out;
    ++FArrivals;
    if (FOptions.SilentAfter >= 0 && FArrivals > FOptions.SilentAfter) return out;
    if (In.size() < Header || Get16(In, 0) != Mark) return out;
    if (Chance(FOptions.DropInPct)) return out;
    const uint16_t orden = Get16(In, 4);
    const uint32_t number = Get32(In, 8);
    Print("in " + std::to_string(orden) + " #" + std::to_string(number) + " " + std::to_string(In.size()) +
          " bytes");
    if (orden == kAck) {
        // Cumulative: everything below the number the host waits for has arrived.
        while (!FOwn.empty() && number - FOwn.front().Number - 1 < 0x80000000u)
            FOwn.pop_front();
        return out;
    }
    if (orden == kConnect) {
        Restart();
        FConnected = true;
        Print("connect");
    }
    if (!FConnected || In.size() < FixedSize(orden)) return out;
    const bool next = number == FExpectIn;
    if (next) ++FExpectIn;
    if (!Chance(FOptions.DropAckPct)) out.push_back(Packet(kAck, FExpectIn));
    if (next) Handle(orden, In, out, Now);
    return out;
}

void TLegacyCore::Queue(uint16_t Orden, const TLegacyBytes& Fields, std::vector<TLegacyBytes>& Out,
                        double Now) {
    TOwn own{Packet(Orden, FNextOut++, Fields), 0, Now};
    own.Number = Get32(own.Bytes, 8);
    Out.push_back(own.Bytes);
    if (Chance(FOptions.DuplicatePct)) Out.push_back(own.Bytes);
    FOwn.push_back(std::move(own));
}

void TLegacyCore::Handle(uint16_t Orden, const TLegacyBytes& In, std::vector<TLegacyBytes>& Out, double Now) {
    const TLegacyBytes payload(In.begin() + std::ptrdiff_t(FixedSize(Orden)), In.end());
    switch (Orden) {
    case kRead: {
        const int32_t memoria = int32_t(Get32(In, 16));
        const uint16_t kind = Get16(In, 20), count = Get16(In, 22);
        const uint32_t dir = Get32(In, 24);
        // Kind 2 reads what "Write" kind 2 stored: the presets.
        const auto& store = kind == 2 ? FPresets : FMemories;
        auto it = store.find(memoria);
        TLegacyBytes f(In.begin() + 16, In.begin() + 28);
        const TLegacyBytes data = Slice(it == store.end() ? TLegacyBytes{} : it->second, dir, count);
        f.insert(f.end(), data.begin(), data.end());
        Queue(kReplyRead, f, Out, Now);
        break;
    }
    case kWrite: {
        const int32_t memoria = int32_t(Get32(In, 16));
        const uint16_t kind = Get16(In, 20), count = Get16(In, 22);
        const uint32_t dir = Get32(In, 24);
        auto& memory = (kind == 2 ? FPresets : FMemories)[memoria];
        const size_t n = std::min<size_t>(count, payload.size());
        if (size_t(dir) + n > PresetLimit) break;
        if (memory.size() < dir + n) memory.resize(dir + n);
        std::copy(payload.begin(), payload.begin() + std::ptrdiff_t(n), memory.begin() + dir);
        break;
    }
    case kTellPages: {
        const uint32_t dir = Get32(In, 16);
        TLegacyBytes f;
        Put32(f, dir);
        const TLegacyBytes page = Slice(FMemories[0], dir, 256);
        f.insert(f.end(), page.begin(), page.end());
        Queue(kReplyPages, f, Out, Now);
        break;
    }
    case kGetInfo: {
        const int32_t preset = int32_t(Get32(In, 16));
        const TLegacyBytes& data = FPresets[preset];
        TLegacyBytes f;
        Put32(f, uint32_t(preset));
        Put32(f, uint32_t(data.size()));
        Put32(f, uint32_t(std::min<size_t>(data.size(), 1024)));
        f.insert(f.end(), data.begin(), data.begin() + std::ptrdiff_t(std::min<size_t>(data.size(), 1024)));
        Queue(kGetInfoReply, f, Out, Now);
        break;
    }
    case kCheckPass: {
        TLegacyBytes f;
        Put32(f, FOptions.PassFlags);
        f.push_back(Get32(In, 16) == FOptions.Password ? 1 : 0);
        f.insert(f.end(), 3, 0);
        Queue(kReplyPass, f, Out, Now);
        break;
    }
    case kSetConfig: {
        if (Get16(In, 20) == 4 && Get32(In, 16) == 0) {
            const uint64_t bits = uint64_t(Get32(In, 28)) << 32 | Get32(In, 24);
            std::memcpy(&FTimeStamp, &bits, sizeof bits);
            Print("time stamp " + std::to_string(FTimeStamp));
        }
        break;
    }
    case kUpdate: {
        const uint32_t count = Get32(In, 16), dir = Get32(In, 20), status = Get32(In, 24);
        if (status == 1) {
            FFirmware.clear();
            FFirmwareTotal = count;
            Print("update " + std::to_string(count) + " bytes");
        } else if (status == 2 && count > 0 && count <= payload.size()) {
            FFirmware[dir] = TLegacyBytes(payload.begin(), payload.begin() + count);
            SaveFirmware();
        }
        break;
    }
    case kReset:
    case kDisconnect:
        FConnected = false;
        FOwn.clear();
        Print(Orden == kReset ? "reset" : "disconnect");
        break;
    case kPing:
    default:
        break; // the acknowledgement is the answer
    }
}

void TLegacyCore::SaveFirmware() const {
    if (FOptions.FirmwareOut.empty()) return;
    std::ofstream out(FOptions.FirmwareOut, std::ios::trunc);
    for (const auto& [address, bytes] : FFirmware) {
        char head[16];
        std::snprintf(head, sizeof head, "%08X:", address);
        out << head;
        for (uint8_t b : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            out << hex;
        }
        out << '\n';
    }
}

std::vector<TLegacyBytes> TLegacyCore::Repeat(double Now) {
    std::vector<TLegacyBytes> out;
    for (auto& own : FOwn)
        if (Now - own.SentAt >= RepeatMs) {
            own.SentAt = Now;
            out.push_back(own.Bytes);
        }
    return out;
}

double TLegacyCore::NextDeadline() const {
    double due = std::numeric_limits<double>::infinity();
    for (const auto& own : FOwn)
        due = std::min(due, own.SentAt + RepeatMs);
    return due;
}

// ---- The socket

TLegacyLink::TLegacyLink(TLegacyOptions o, std::function<double()> Clock)
    : FOptions(o), FCore(std::move(o)), FClock(std::move(Clock)) {}

TLegacyLink::~TLegacyLink() {
    if (FFd >= 0) ::close(FFd);
}

void TLegacyLink::Open() {
    uint32_t address = 0;
    if (!ParseIPv4(FOptions.Address, address))
        throw std::runtime_error("bad legacy address " + FOptions.Address);
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FFd < 0) throw std::runtime_error("no socket for the legacy link");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(FOptions.Port);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot bind the legacy link to " + FOptions.Address + ":" +
                                 std::to_string(FOptions.Port));
    socklen_t len = sizeof sa;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
    FPort = ntohs(sa.sin_port);
}

void TLegacyLink::ReceiveAll() {
    for (;;) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        FPeerAddr = from.sin_addr.s_addr;
        FPeerPort = from.sin_port;
        Send(FCore.Receive(TLegacyBytes(buf, buf + n), FClock()));
    }
}

void TLegacyLink::Tick() {
    Send(FCore.Repeat(FClock()));
}

void TLegacyLink::Send(const std::vector<TLegacyBytes>& Out) {
    if (FPeerPort == 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = FPeerAddr;
    to.sin_port = FPeerPort;
    for (const auto& d : Out)
        ::sendto(FFd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

} // namespace pxsim
