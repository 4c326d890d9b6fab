#include "tools/pxsim/LegacyLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <limits>
#include <net/if.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "tools/pxsim/Endpoint.h"

namespace pxsim {

namespace {

constexpr uint16_t Mark = 0x4542;
constexpr uint16_t kSetIp = 1, kChangeInfo = 4, kPing = 6, kGetInfo = 8, kGetInfoReply = 9, kSetConfig = 10,
                   kReset = 11, kCheckPass = 12, kReplyPass = 13, kUpdate = 14, kRead = 16, kReplyRead = 17,
                   kWrite = 18, kTellPages = 21, kReplyPages = 22, kConnect = 23, kDisconnect = 24, kAck = 25;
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
    case kSetIp:
        return 24;
    case kChangeInfo:
        return 88;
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

// Fields of either byte order.
struct TWriter {
    bool Big;
    TLegacyBytes Bytes;
    void U8(uint8_t V) { Bytes.push_back(V); }
    void U16(uint16_t V) {
        Bytes.push_back(uint8_t(Big ? V >> 8 : V));
        Bytes.push_back(uint8_t(Big ? V : V >> 8));
    }
    void U32(uint32_t V) {
        U16(uint16_t(Big ? V >> 16 : V));
        U16(uint16_t(Big ? V : V >> 16));
    }
    void Text(const std::string& T, size_t Width) {
        for (size_t i = 0; i < Width; ++i)
            U8(i < T.size() ? uint8_t(T[i]) : 0);
    }
};

struct TReader {
    bool Big;
    const TLegacyBytes& Bytes;
    size_t At = 0;
    uint8_t U8() { return Bytes[At++]; }
    uint16_t U16() {
        const uint16_t a = U8(), b = U8();
        return uint16_t(Big ? a << 8 | b : b << 8 | a);
    }
    uint32_t U32() {
        const uint32_t a = U16(), b = U16();
        return Big ? a << 16 | b : b << 16 | a;
    }
    // Up to the first zero; a text that fills its width has none.
    std::string Text(size_t Width) {
        std::string t;
        for (size_t i = 0; i < Width; ++i) {
            const uint8_t c = U8();
            if (c == 0) {
                At += Width - i - 1;
                break;
            }
            t.push_back(char(c));
        }
        return t;
    }
};

// The byte order the mark at the start says; nothing for a datagram without one.
std::optional<bool> Order(const TLegacyBytes& In) {
    if (In.size() < 8) return std::nullopt;
    if (In[0] == 0x45 && In[1] == 0x42) return true;
    if (In[0] == 0x42 && In[1] == 0x45) return false;
    return std::nullopt;
}

uint16_t Orden(const TLegacyBytes& In, bool Big) {
    return Big ? Get16(In, 4) : uint16_t(In[5] << 8 | In[4]);
}

std::string TextAt(const TLegacyBytes& In, size_t At, size_t Width) {
    TReader r{true, In, At};
    return r.Text(Width);
}

} // namespace

std::string AddressText(uint32_t A) {
    return std::to_string(A >> 24) + "." + std::to_string(A >> 16 & 255) + "." +
           std::to_string(A >> 8 & 255) + "." + std::to_string(A & 255);
}

std::string MacText(const std::array<uint8_t, 6>& Mac) {
    std::string t;
    for (uint8_t b : Mac) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        t += (t.empty() ? "" : "-") + std::string(hex);
    }
    return t;
}

TLegacyBytes DiscoverRequest(bool BigEndian) {
    TWriter w{BigEndian, {}};
    w.U16(Mark);
    w.U16(9);
    w.U16(LegacyDiscover);
    w.U16(0);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    return w.Bytes;
}

std::optional<bool> DiscoverOrder(const TLegacyBytes& In) {
    const auto big = Order(In);
    if (!big || In.size() < DiscoverSize || Orden(In, *big) != LegacyDiscover) return std::nullopt;
    return big;
}

std::optional<TDiscoverReply> ReadReplyDiscover(const TLegacyBytes& In) {
    const auto big = Order(In);
    if (!big || In.size() < ReplyDiscoverSize || Orden(In, *big) != LegacyReplyDiscover) return std::nullopt;
    TDiscoverReply d;
    d.BigEndian = *big;
    TReader r{*big, In, 2};
    d.VProt = r.U16();
    r.At = 16;
    d.Ip = r.U32();
    d.Mask = r.U32();
    d.First = r.U8();
    d.Busy = r.U8();
    for (auto& b : d.Mac)
        b = r.U8();
    d.VBoot = r.U16();
    d.VHardware = r.U8();
    d.VDisp = r.U8();
    d.Type = r.U16();
    d.NumConfig = r.U8();
    d.MemInv = r.U8();
    d.PassFlags = r.U32();
    d.Group = r.Text(20);
    d.Name = r.Text(48);
    d.TimeLow = r.U32();
    d.TimeHigh = r.U32();
    return d;
}

TLegacyBytes WriteReplyDiscover(const TDiscoverReply& d) {
    TWriter w{d.BigEndian, {}};
    w.U16(Mark);
    w.U16(d.VProt);
    w.U16(LegacyReplyDiscover);
    // Up to version 8 the header tells how many bytes follow it.
    w.U16(uint16_t(d.VProt > 8 ? Header : ReplyDiscoverSize - Header));
    w.U32(0);
    w.U32(0);
    w.U32(d.Ip);
    w.U32(d.Mask);
    w.U8(d.First);
    w.U8(d.Busy);
    for (uint8_t b : d.Mac)
        w.U8(b);
    w.U16(d.VBoot);
    w.U8(d.VHardware);
    w.U8(d.VDisp);
    w.U16(d.Type);
    w.U8(d.NumConfig);
    w.U8(d.MemInv);
    w.U32(d.PassFlags);
    w.Text(d.Group, 20);
    w.Text(d.Name, 48);
    w.U32(d.TimeLow);
    w.U32(d.TimeHigh);
    return w.Bytes;
}

TLegacyCore::TLegacyCore(TLegacyOptions o)
    : FOptions(std::move(o)), FRandom(FOptions.Seed), FName(FOptions.Name), FGroup(FOptions.Group),
      FFirst(FOptions.First), FMask(FOptions.Mask) {
    if (!FOptions.MacGiven) {
        uint32_t address = 0;
        ParseIPv4(FOptions.Address, address);
        FOptions.Mac = {0x02,
                        0x00,
                        uint8_t(address >> 24),
                        uint8_t(address >> 16),
                        uint8_t(address >> 8),
                        uint8_t(address)};
    }
}

void TLegacyCore::Event(const std::string& Line) const {
    if (OnEvent) OnEvent(Line);
}

bool TLegacyCore::Arrived() {
    ++FArrivals;
    if (FOptions.SilentAfter >= 0 && FArrivals > FOptions.SilentAfter) return false;
    return !Chance(FOptions.DropInPct);
}

std::optional<TLegacyBytes> TLegacyCore::AnswerDiscover(const TLegacyBytes& In, uint32_t Address) {
    const auto big = DiscoverOrder(In);
    if (!big || !Arrived()) return std::nullopt;
    Print(std::string("discover ") + (*big ? "be" : "le"));
    TDiscoverReply d;
    d.BigEndian = *big;
    d.VProt = FOptions.VProt;
    d.Ip = Address;
    d.Mask = FMask;
    d.First = FFirst ? 1 : 0;
    d.Busy = FConnected ? 1 : 0;
    d.Mac = FOptions.Mac;
    d.VBoot = FOptions.VBoot;
    d.VHardware = FOptions.VHardware;
    d.VDisp = FOptions.VDisp;
    d.Type = FOptions.Type;
    d.NumConfig = FOptions.NumConfig;
    d.MemInv = FOptions.MemInv;
    d.PassFlags = FOptions.PassFlags;
    d.Group = FGroup;
    d.Name = FName;
    uint64_t bits;
    std::memcpy(&bits, &FTimeStamp, sizeof bits);
    d.TimeLow = uint32_t(bits);
    d.TimeHigh = uint32_t(bits >> 32);
    return WriteReplyDiscover(d);
}

TLegacyCore::TAsked TLegacyCore::TakeAsked() {
    return std::exchange(FAsked, TAsked{});
}

void TLegacyCore::Reboot() {
    FConnected = false;
    Restart();
}

bool TLegacyCore::FirmwareComplete() const {
    uint64_t received = 0;
    for (const auto& [address, bytes] : FFirmware)
        received += bytes.size();
    return FFirmwareTotal > 0 && received >= FFirmwareTotal;
}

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
    if (!Arrived() || In.size() < Header || Get16(In, 0) != Mark) return out;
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
            const bool was = FirmwareComplete();
            FFirmware[dir] = TLegacyBytes(payload.begin(), payload.begin() + count);
            SaveFirmware();
            if (!was && FirmwareComplete()) Event("firmware complete " + std::to_string(FFirmwareTotal));
        }
        break;
    }
    case kChangeInfo: {
        const uint32_t what = Get32(In, 16);
        if (what == 1) {
            FName = TextAt(In, 20, 48);
            Event("name " + FName);
        } else if (what == 2) {
            FGroup = TextAt(In, 68, 20);
            Event("group " + FGroup);
        } else {
            break;
        }
        FFirst = false;
        break;
    }
    case kSetIp:
        FAsked.Readdress = true;
        FAsked.Address = Get32(In, 16);
        FAsked.Mask = Get32(In, 20);
        FMask = FAsked.Mask;
        Event("set-ip " + AddressText(FAsked.Address) + " " + AddressText(FAsked.Mask));
        break;
    case kReset:
    case kDisconnect:
        FConnected = false;
        FOwn.clear();
        Print(Orden == kReset ? "reset" : "disconnect");
        if (Orden == kReset) {
            FAsked.Reset = true;
            Event("reset");
        }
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
    : FOptions(o), FCore(std::move(o)), FClock(std::move(Clock)),
      FBackAt(std::numeric_limits<double>::infinity()) {
    if (!ParseIPv4(FOptions.Address, FAddress))
        throw std::runtime_error("bad legacy address " + FOptions.Address);
    if (!FOptions.ForgeFrom.empty() && !ParseIPv4(FOptions.ForgeFrom, FForge))
        throw std::runtime_error("bad legacy source address " + FOptions.ForgeFrom);
    FCore.OnEvent = [this](const std::string& Line) {
        if (Log) Log(Line);
    };
}

TLegacyLink::~TLegacyLink() {
    Close();
}

void TLegacyLink::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

void TLegacyLink::Open() {
    Bind();
    FOptions.Port = FPort; // port 0 chose one: a restart comes back on it
}

namespace {

// The interface that holds Address, 0 for none (a loopback address of 127/8 beyond 127.0.0.1).
unsigned InterfaceOf(uint32_t Address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    unsigned index = 0;
    for (ifaddrs* a = list; a && index == 0; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) == Address)
            index = ::if_nametoindex(a->ifa_name);
    ::freeifaddrs(list);
    return index;
}

} // namespace

void TLegacyLink::Bind() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket for the legacy link");
    // The wildcard socket on the same port takes the broadcasts; unicast comes here.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(FAddress);
    sa.sin_port = htons(FOptions.Port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = errno;
        ::close(fd);
        throw std::runtime_error("cannot bind the legacy link to " + AddressText(FAddress) + ":" +
                                 std::to_string(FOptions.Port) + ": " + strerror(e));
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    FPort = ntohs(sa.sin_port);
    FFd = fd;
    FInterface = InterfaceOf(FAddress);
}

bool TLegacyLink::TakesBroadcast(uint32_t Destination, unsigned Interface) const {
    if (!Online() || FInterface == 0 || Interface != FInterface) return false;
    return Destination == 0xFFFFFFFF || Destination == (FAddress | ~FCore.Mask());
}

void TLegacyLink::ReceiveAll() {
    for (int k = 0; k < 64 && FFd >= 0; ++k) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;
        }
        const TLegacyBytes in(buf, buf + n);
        if (DiscoverOrder(in)) {
            Discovered(in, from);
            continue;
        }
        FPeer = from;
        SendTo(FCore.Receive(in, FClock()), FPeer);
        AfterReceive();
    }
}

void TLegacyLink::Discovered(const TLegacyBytes& In, const sockaddr_in& From) {
    if (!Online() || From.sin_port == 0) return;
    if (auto reply = FCore.AnswerDiscover(In, FAddress)) SendTo({*reply}, From);
}

void TLegacyLink::AfterReceive() {
    const auto asked = FCore.TakeAsked();
    if (asked.Reset) {
        Close();
        FCore.Reboot();
        FBackAt =
            FOptions.RebootMs < 0 ? std::numeric_limits<double>::infinity() : FClock() + FOptions.RebootMs;
    } else if (asked.Readdress && asked.Address != FAddress) {
        Close();
        FAddress = asked.Address;
        FBackAt = FClock(); // bound at the next turn of the loop
    }
}

void TLegacyLink::Tick() {
    const double now = FClock();
    if (!Online() && !FGone && now >= FBackAt) {
        FBackAt = std::numeric_limits<double>::infinity();
        if (FCore.FirmwareComplete()) {
            FGone = true;
            if (Log) Log("reboot into the OSC firmware");
            if (OnBecomeOsc) OnBecomeOsc();
            return;
        }
        try {
            Bind();
            if (Log) Log("up on " + AddressText(FAddress) + ":" + std::to_string(FPort));
        } catch (const std::exception&) {
            FBackAt = now + RetryMs; // no interface has the address (yet)
        }
    }
    if (Online()) SendTo(FCore.Repeat(now), FPeer);
}

double TLegacyLink::NextDeadline() const {
    if (FGone) return std::numeric_limits<double>::infinity();
    return Online() ? FCore.NextDeadline() : FBackAt;
}

void TLegacyLink::SendTo(const std::vector<TLegacyBytes>& Out, const sockaddr_in& To) {
    if (To.sin_port == 0 || FFd < 0) return;
    for (const auto& d : Out) {
        iovec iov{const_cast<uint8_t*>(d.data()), d.size()};
        msghdr m{};
        m.msg_name = const_cast<sockaddr_in*>(&To);
        m.msg_namelen = sizeof To;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        // The forged source: the address in IP_PKTINFO overrides the one the socket is bound to.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        if (FForge != 0) {
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst.s_addr = htonl(FForge);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        ::sendmsg(FFd, &m, MSG_DONTWAIT);
    }
}

} // namespace pxsim
