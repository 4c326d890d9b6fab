/*
 * Implements the multicast DNS responder. Open creates a receiver bound to the group and a sender
 * bound to the address on port 5353, then announces. ReceiveAll drains queued datagrams and passes
 * each to Answer, which parses the questions with ReadName and builds the reply with TWriter.
 * Announcement runs Answer on a made-up query for all four records, so announcements and goodbyes
 * use the same record layout as replies. Tick sends the second announcement once FAnnounceAt comes
 * due, and the setters announce again.
 */
#include "tools/pxsim/Mdns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pxsim {

namespace {

constexpr uint16_t TypeA = 1, TypePTR = 12, TypeTXT = 16, TypeSRV = 33, TypeANY = 255;
// The top bit of a record's class. It is set on the SRV, TXT and A records of multicast replies,
// and never on the shared PTR record.
constexpr uint16_t CacheFlush = 0x8000;
constexpr uint32_t HostTtl = 120, OtherTtl = 4500; // RFC 6762 section 10
constexpr uint32_t Group = 0xE00000FB;             // 224.0.0.251

// Only ASCII letters are folded, which is enough for the case-insensitive comparison of DNS names;
// other bytes pass unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string AddressText(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
           std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

// The names of a query, read with every offset checked; a pointer must point back, so that no
// loop can form. False for anything malformed.
bool ReadName(const uint8_t* d, size_t n, size_t& pos, std::string& out) {
    // total starts at 1 to count the closing zero byte, and each label adds 1 plus its length, so
    // names above 255 bytes fail.
    out.clear();
    size_t at = pos, limit = n, total = 1;
    bool jumped = false;
    for (;;) {
        if (at >= limit) return false;
        const uint8_t len = d[at];
        // A compression pointer holds a 14-bit offset in two bytes, e.g. C0 0C points to offset
        // 12. The offset must be strictly earlier, so each jump moves backward and the walk ends.
        // pos is set only at the first jump, to just after the pointer, because the caller reads
        // on from there. After a jump, limit keeps labels before the pointer.
        if ((len & 0xC0) == 0xC0) {
            if (at + 1 >= limit) return false;
            const size_t to = size_t(len & 0x3F) << 8 | d[at + 1];
            if (to >= at) return false;
            if (!jumped) pos = at + 2;
            jumped = true;
            limit = at;
            at = to;
            continue;
        }
        // Label types 0x40 and 0x80 are rejected as malformed.
        if (len & 0xC0) return false;
        if (len == 0) {
            if (!jumped) pos = at + 1;
            return true;
        }
        if (at + 1 + len > limit || (total += 1 + len) > 255) return false;
        if (!out.empty()) out += '.';
        out.append(reinterpret_cast<const char*>(d + at + 1), len);
        at += 1 + len;
    }
}

// Appends big-endian fields to B. Name writes dotted text as length-prefixed labels with no
// compression, so the records that come out can be walked again with ReadName. An empty string
// writes only the zero byte.
class TWriter {
public:
    std::vector<uint8_t> B;
    void U8(uint8_t v) { B.push_back(v); }
    void U16(uint16_t v) {
        U8(uint8_t(v >> 8));
        U8(uint8_t(v));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v >> 16));
        U16(uint16_t(v));
    }
    void Name(const std::string& dotted) {
        for (size_t s = 0; s < dotted.size();) {
            size_t e = dotted.find('.', s);
            if (e == std::string::npos) e = dotted.size();
            U8(uint8_t(e - s));
            B.insert(B.end(), dotted.begin() + long(s), dotted.begin() + long(e));
            s = e + 1;
        }
        U8(0);
    }
    // A record header; the data length is filled in by End.
    size_t Begin(const std::string& name, uint16_t type, uint16_t cls, uint32_t ttl) {
        Name(name);
        U16(type);
        U16(cls);
        U32(ttl);
        U16(0);
        return B.size();
    }
    void End(size_t start) {
        const size_t len = B.size() - start;
        B[start - 2] = uint8_t(len >> 8);
        B[start - 1] = uint8_t(len);
    }
};

} // namespace

// FAnnounceAt starts at infinity, so NextDeadline gives the loop nothing to wait for until Open
// announces.
TMdnsResponder::TMdnsResponder(TMdnsOptions o, std::function<double()> clock)
    : FOptions(std::move(o)), FClock(std::move(clock)), FAnnounceAt(INFINITY) {}

TMdnsResponder::~TMdnsResponder() {
    // The goodbye sets every TTL to zero and goes out through the sender before either socket is
    // closed.
    if (FSendFd >= 0 && !FSilent) SendMulticast(Announcement(0));
    if (FRecvFd >= 0) ::close(FRecvFd);
    if (FSendFd >= 0) ::close(FSendFd);
}

void TMdnsResponder::Open() {
    const auto fail = [](const char* what) {
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
    };
    const int on = 1, off = 0, ttl = 255;
    in_addr local{htonl(FOptions.Address)};

    // The receiver binds the group (a socket bound to a unicast address sees no multicast) and
    // hears only the group it joined on this address's interface.
    FRecvFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FRecvFd < 0) fail("socket");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(MdnsPort);
    sa.sin_addr.s_addr = htonl(Group);
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = htonl(Group);
    mreq.imr_interface = local;
    // SO_REUSEADDR lets this socket share port 5353 with other sockets on the host bound to it.
    // With IP_MULTICAST_ALL off, it gets only groups it joined itself.
    if (::setsockopt(FRecvFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        ::setsockopt(FRecvFd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) < 0)
        fail("setsockopt");
    if (::bind(FRecvFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) fail("bind 224.0.0.251:5353");
    if (::setsockopt(FRecvFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0)
        fail("join 224.0.0.251");

    // The sender speaks from ADDRESS:5353 on that address's interface, as RFC 6762 asks (TTL 255).
    FSendFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSendFd < 0) fail("socket");
    // sa keeps port 5353, and only its address changes to the local one for the sender.
    sa.sin_addr = local;
    if (::setsockopt(FSendFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        ::setsockopt(FSendFd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) < 0 ||
        ::setsockopt(FSendFd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) < 0 ||
        ::setsockopt(FSendFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0)
        fail("setsockopt");
    if (::bind(FSendFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
        fail(("bind " + AddressText(FOptions.Address) + ":5353").c_str());
    // This comes last because SendMulticast writes through FSendFd.
    Announce();
}

void TMdnsResponder::ReceiveAll() {
    uint8_t buf[9000];
    // At most 64 datagrams per call, so other watches get a turn. MSG_DONTWAIT makes recvfrom fail
    // once the queue is empty, which ends the call. While silent, datagrams are still read, so
    // they are discarded rather than left queued.
    for (int k = 0; k < 64; ++k) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(FRecvFd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        if (FSilent) continue;
        const uint16_t port = ntohs(from.sin_port);
        const auto answer = Answer(buf, size_t(n), port);
        if (answer.empty()) continue;
        // A query from port 5353 is answered to the group. Any other source port is a legacy
        // resolver and gets a unicast reply to its own address and port.
        if (port == MdnsPort) {
            SendMulticast(answer);
        } else {
            [[maybe_unused]] auto sent =
                ::sendto(FSendFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
}

std::vector<uint8_t> TMdnsResponder::Answer(const uint8_t* d, size_t n, uint16_t SourcePort) const {
    // A header is 12 bytes. Byte 2's 0x80 bit marks a response and its 0x78 bits are the opcode,
    // which must be 0 for a standard query.
    if (n < 12 || (d[2] & 0x80) || (d[2] & 0x78)) return {}; // responses and other opcodes
    const unsigned qd = unsigned(d[4] << 8 | d[5]);
    const std::string type = "_osc._udp.local";
    const std::string instance = Lower(FOptions.Name + "." + type);
    const std::string host = Lower(FOptions.Name + ".local");
    bool ptr = false, srv = false, txt = false, a = false;
    size_t pos = 12;
    // Each pair is the byte range of one question, with its name, type and class.
    std::vector<std::pair<size_t, size_t>> questions; // bytes to echo to a legacy resolver
    for (unsigned k = 0; k < qd; ++k) {
        const size_t start = pos;
        std::string name;
        // One malformed question drops the whole datagram.
        if (!ReadName(d, n, pos, name) || pos + 4 > n) return {};
        const uint16_t qtype = uint16_t(d[pos] << 8 | d[pos + 1]);
        pos += 4;
        questions.push_back({start, pos});
        name = Lower(name);
        const bool any = qtype == TypeANY;
        if (name == type && (qtype == TypePTR || any)) ptr = true;
        if (name == instance && (qtype == TypeSRV || any)) srv = true;
        if (name == instance && (qtype == TypeTXT || any)) txt = true;
        if (name == host && (qtype == TypeA || any)) a = true;
    }
    // A query that asks nothing about this instance, its host or the service type gets no reply.
    if (!ptr && !srv && !txt && !a) return {};
    const bool legacy = SourcePort != MdnsPort;
    TWriter w;
    // Only a legacy resolver gets its ID back; multicast replies carry ID 0. 0x8400 sets the
    // response and authoritative flags.
    w.U16(legacy ? uint16_t(d[0] << 8 | d[1]) : 0);
    w.U16(0x8400);
    // Bytes 6 to 11 stay zero here; the answer and additional counts are patched into their low
    // bytes at the end.
    const size_t echoed = legacy ? questions.size() : 0;
    w.U16(uint16_t(echoed));
    w.U16(0);
    w.U16(0);
    w.U16(0);
    // A legacy resolver gets its questions back, uncompressed, and short TTLs (RFC 6762 6.7).
    if (legacy)
        for (const auto& [s, e] : questions) {
            // Reading each question again expands any compression pointer, so the echoed name
            // stands on its own. The last 4 bytes of the range are the type and class.
            size_t p = s;
            std::string name;
            ReadName(d, n, p, name);
            w.Name(name);
            w.B.insert(w.B.end(), d + e - 4, d + e);
        }
    // For a legacy resolver both 4500 and 120 become 10.
    const auto ttl = [&](uint32_t t) { return legacy ? std::min<uint32_t>(t, 10) : t; };
    const uint16_t flush = legacy ? 0 : CacheFlush;
    const std::string fullInstance = FOptions.Name + "." + type;
    const std::string fullHost = FOptions.Name + ".local";
    int answers = 0, additionals = 0;
    const auto writePTR = [&] {
        const size_t s = w.Begin(type, TypePTR, 1, ttl(OtherTtl));
        w.Name(fullInstance);
        w.End(s);
    };
    const auto writeSRV = [&] {
        const size_t s = w.Begin(fullInstance, TypeSRV, 1 | flush, ttl(HostTtl));
        w.U16(0);
        w.U16(0);
        w.U16(FOptions.Port);
        w.Name(fullHost);
        w.End(s);
    };
    const auto writeTXT = [&] {
        const size_t s = w.Begin(fullInstance, TypeTXT, 1 | flush, ttl(OtherTtl));
        for (const auto& [k, v] : FOptions.Txt) {
            // Each string is cut to 255 bytes to fit its length byte. An empty TXT list still
            // writes one zero-length string, because the record data cannot be empty.
            const std::string item = (k + "=" + v).substr(0, 255);
            w.U8(uint8_t(item.size()));
            w.B.insert(w.B.end(), item.begin(), item.end());
        }
        if (FOptions.Txt.empty()) w.U8(0);
        w.End(s);
    };
    const auto writeA = [&] {
        const size_t s = w.Begin(fullHost, TypeA, 1 | flush, ttl(HostTtl));
        w.U32(FOptions.Address);
        w.End(s);
    };
    // Answers first, then what the asker will want next as additionals.
    if (ptr) writePTR(), ++answers;
    if (srv) writeSRV(), ++answers;
    if (txt) writeTXT(), ++answers;
    if (a) writeA(), ++answers;
    // A PTR-only question gets the PTR as its answer plus SRV, TXT and A as additionals. An
    // SRV-only question gets the SRV plus A. An A-only question gets just the A.
    if (!srv && ptr) writeSRV(), ++additionals;
    if (!txt && ptr) writeTXT(), ++additionals;
    if (!a && (ptr || srv)) writeA(), ++additionals;
    // At most four records are written, so the counts fit in the low bytes.
    w.B[7] = uint8_t(answers);
    w.B[11] = uint8_t(additionals);
    return w.B;
}

std::vector<uint8_t> TMdnsResponder::Announcement(uint32_t Ttl) const {
    // The answer to a question for everything, with every record an answer.
    TWriter q;
    for (const auto& [name, type] : {std::pair<std::string, uint16_t>{"_osc._udp.local", TypePTR},
                                     {FOptions.Name + "._osc._udp.local", TypeSRV},
                                     {FOptions.Name + "._osc._udp.local", TypeTXT},
                                     {FOptions.Name + ".local", TypeA}}) {
        q.Name(name);
        q.U16(type);
        q.U16(1);
    }
    // ID and flags are 0, and QDCOUNT (bytes 4 and 5) is 4. Passing MdnsPort makes all four
    // records answers, with no echoed questions and no additionals.
    std::vector<uint8_t> query = {0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    query.insert(query.end(), q.B.begin(), q.B.end());
    std::vector<uint8_t> r = Answer(query.data(), query.size(), MdnsPort);
    if (Ttl == 0) {
        // Every TTL field to 0: walk the records as written (names uncompressed).
        size_t pos = 12;
        for (int k = 0; k < 4; ++k) {
            std::string name;
            ReadName(r.data(), r.size(), pos, name);
            std::memset(&r[pos + 4], 0, 4);
            pos += 8;
            pos += 2 + size_t(r[pos] << 8 | r[pos + 1]);
        }
    }
    return r;
}

// Falling silent sends nothing. Resuming while open announces again, as a controller does when its
// network returns.
void TMdnsResponder::SetSilent(bool Value) {
    if (FSilent == Value) return;
    FSilent = Value;
    if (!FSilent && FSendFd >= 0) Announce();
}

void TMdnsResponder::SetTxt(const std::string& Key, const std::string& Value) {
    bool found = false;
    // Every entry with the key is updated, and the key is appended only when none matched. This
    // one announces even when the value was already the same.
    for (auto& [k, v] : FOptions.Txt)
        if (k == Key) v = Value, found = true;
    if (!found) FOptions.Txt.push_back({Key, Value});
    if (FSendFd >= 0 && !FSilent) Announce();
}

void TMdnsResponder::SetTxt(const TTxt& Txt) {
    // An identical list sends no announcement.
    if (Txt == FOptions.Txt) return;
    FOptions.Txt = Txt;
    if (FSendFd >= 0 && !FSilent) Announce();
}

void TMdnsResponder::Tick() {
    if (FClock() < FAnnounceAt) return;
    // Cleared first, so the second announcement happens once. If silent at that moment, it is
    // dropped and not retried.
    FAnnounceAt = INFINITY;
    if (!FSilent) SendMulticast(Announcement(HostTtl));
}

void TMdnsResponder::Announce() {
    SendMulticast(Announcement(HostTtl));
    // The header puts the second announcement one second later, so FClock counts milliseconds.
    FAnnounceAt = FClock() + 1000;
}

void TMdnsResponder::SendMulticast(const std::vector<uint8_t>& Bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(MdnsPort);
    to.sin_addr.s_addr = htonl(Group);
    // Send errors are ignored; a lost announcement or reply is not retried.
    [[maybe_unused]] auto sent =
        ::sendto(FSendFd, Bytes.data(), Bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

} // namespace pxsim
