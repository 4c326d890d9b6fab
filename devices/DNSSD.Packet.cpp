#include "devices/DNSSD.Packet.h"

#include "foundation/ByteCursor.h"

namespace devices {

namespace {

constexpr size_t HeaderSize = 12;
constexpr size_t MaxNameBytes = 255; // the name as written, length bytes and final zero included
constexpr size_t MaxLabel = 63;
// Pointers that each go back only two bytes still let one name cost thousands of jumps, and a
// message of such names costs their square: a name follows at most this many pointers, and a
// message reads at most this many labels in all (far more than any real answer carries).
constexpr int MaxJumpsPerName = 16;
constexpr size_t MaxLabelsPerMessage = 8192;

[[noreturn]] void Malformed(const char* What) {
    throw EDNSPacket(std::string("Malformed DNS message: ") + What);
}

// The checked reads are the byte cursor's; the names are this parser's own.
class TReader : public foundation::TByteCursor {
public:
    TReader(const uint8_t* Data, size_t Size) : TByteCursor(Data, Size, [] { Malformed("cut short"); }) {}

    size_t Pos() const { return Position(); }
    size_t Left() const { return Remaining(); }
    std::string Bytes(size_t N) { return std::string(reinterpret_cast<const char*>(Take(N)), N); }

    // A name at the current position, following compression pointers. Each pointer must point
    // before the place it was read from, so every jump goes back and a loop cannot form.
    std::string Name() {
        std::string name;
        size_t written = 1; // the final zero
        size_t at = FPos;
        size_t limit = FSize; // where the bytes of the current stretch may run
        bool jumped = false;
        int jumps = 0;
        for (;;) {
            if (at >= limit) Malformed("name past the end");
            const uint8_t len = FData[at];
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= limit) Malformed("name past the end");
                const size_t target = size_t(len & 0x3F) << 8 | FData[at + 1];
                if (target >= at) Malformed("compression pointer not pointing back");
                if (++jumps > MaxJumpsPerName) Malformed("too many compression pointers in a name");
                if (!jumped) FPos = at + 2;
                jumped = true;
                limit = at; // the name continues in bytes before the pointer only
                at = target;
                continue;
            }
            if (len & 0xC0) Malformed("unknown label type");
            if (len == 0) {
                if (!jumped) FPos = at + 1;
                return name;
            }
            if (at + 1 + len > limit) Malformed("label past the end");
            if (++FLabels > MaxLabelsPerMessage) Malformed("too many labels in the message");
            written += 1 + len;
            if (written > MaxNameBytes) Malformed("name over 255 bytes");
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(FData + at + 1), len);
            at += 1 + len;
        }
    }

private:
    size_t FLabels = 0;
};

std::unique_ptr<TDNS_Record> ReadData(TReader& R, uint16_t Tipo, uint16_t Len) {
    const size_t end = R.Pos() + Len;
    const auto nameInData = [&](std::string& Out) {
        Out = R.Name();
        if (R.Pos() > end) Malformed("name past its record data");
    };
    switch (Tipo) {
    case dnsTypeA: {
        if (Len != 4) Malformed("A record not 4 bytes");
        auto a = std::make_unique<TDNS_RecordA>();
        const uint32_t v = R.U32();
        a->Addr = std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
                  std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
        return a;
    }
    case dnsTypePTR: {
        auto p = std::make_unique<TDNS_RecordPTR>();
        nameInData(p->DomainName);
        R.Skip(end - R.Pos());
        return p;
    }
    case dnsTypeTXT: {
        auto t = std::make_unique<TDNS_RecordTXT>();
        while (R.Pos() < end) {
            const uint8_t n = R.U8();
            if (R.Pos() + n > end) Malformed("TXT string past its record data");
            if (n) t->Strings.push_back(R.Bytes(n));
        }
        return t;
    }
    case dnsTypeSRV: {
        if (Len < 7) Malformed("SRV record under 7 bytes");
        auto s = std::make_unique<TDNS_RecordSRV>();
        s->Priority = R.U16();
        s->Weight = R.U16();
        s->Port = R.U16();
        nameInData(s->Target);
        R.Skip(end - R.Pos());
        return s;
    }
    default:
        R.Skip(Len);
        return nullptr;
    }
}

void WriteU16(std::vector<uint8_t>& Out, uint16_t V) {
    Out.push_back(uint8_t(V >> 8));
    Out.push_back(uint8_t(V));
}

} // namespace

TDNS_Packet TDNS_Packet::Parse(const uint8_t* Data, size_t Size) {
    TReader r(Data, Size);
    TDNS_Packet p;
    if (Size < HeaderSize) Malformed("shorter than its header");
    p.FID = r.U16();
    p.FFlags = r.U16();
    p.FQDCount = r.U16();
    p.FANCount = r.U16();
    p.FNSCount = r.U16();
    p.FARCount = r.U16();
    // The smallest question is 5 bytes, the smallest record 11: counts the datagram cannot hold
    // are refused before anything is reserved for them.
    const size_t records = size_t(p.FANCount) + p.FNSCount + p.FARCount;
    if (size_t(p.FQDCount) * 5 + records * 11 > r.Left()) Malformed("more entries counted than sent");

    p.Questions.reserve(p.FQDCount);
    for (int i = 0; i < p.FQDCount; ++i) {
        TDNS_Question q;
        q.Name = r.Name();
        q.Tipo = r.U16();
        q.Clase = r.U16();
        p.Questions.push_back(std::move(q));
    }
    for (size_t i = 0; i < records; ++i) {
        std::string name = r.Name();
        const uint16_t tipo = r.U16();
        const uint16_t clase = r.U16();
        const uint32_t ttl = r.U32();
        const uint16_t len = r.U16();
        r.Need(len);
        auto rec = ReadData(r, tipo, len);
        if (!rec) continue;
        rec->Name = std::move(name);
        rec->Tipo = tipo;
        rec->Clase = clase;
        rec->TTL = ttl;
        rec->Len = len;
        p.Records.push_back(std::move(rec));
    }
    return p;
}

std::vector<uint8_t> TDNS_Packet::BuildQuery(uint16_t ID, const std::string& Name, uint16_t Tipo,
                                             uint16_t Clase) {
    std::vector<uint8_t> out;
    WriteU16(out, ID);
    WriteU16(out, 0); // flags: a standard query
    WriteU16(out, 1);
    WriteU16(out, 0);
    WriteU16(out, 0);
    WriteU16(out, 0);
    size_t written = 1;
    for (size_t start = 0; start <= Name.size();) {
        size_t dot = Name.find('.', start);
        if (dot == std::string::npos) dot = Name.size();
        const size_t len = dot - start;
        if (len > MaxLabel) throw EDNSPacket("DNS label over 63 bytes: " + Name);
        written += len ? 1 + len : 0;
        if (written > MaxNameBytes) throw EDNSPacket("DNS name over 255 bytes: " + Name);
        if (len) { // empty labels (a leading, trailing or doubled dot) are not written
            out.push_back(uint8_t(len));
            out.insert(out.end(), Name.begin() + ptrdiff_t(start), Name.begin() + ptrdiff_t(dot));
        }
        start = dot + 1;
    }
    out.push_back(0);
    WriteU16(out, Tipo);
    WriteU16(out, Clase);
    return out;
}

} // namespace devices
