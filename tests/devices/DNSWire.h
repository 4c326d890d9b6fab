// Writing DNS messages byte by byte for tests, independently of the codec under test: a test says
// exactly which bytes, pointers and lengths go on the wire.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TDNSWire {
public:
    std::vector<uint8_t> Bytes;

    TDNSWire& U8(uint8_t V) {
        Bytes.push_back(V);
        return *this;
    }
    TDNSWire& U16(uint16_t V) { return U8(uint8_t(V >> 8)).U8(uint8_t(V)); }
    TDNSWire& U32(uint32_t V) { return U16(uint16_t(V >> 16)).U16(uint16_t(V)); }
    TDNSWire& Raw(const std::string& S) {
        Bytes.insert(Bytes.end(), S.begin(), S.end());
        return *this;
    }
    TDNSWire& Header(uint16_t Flags, uint16_t QD, uint16_t AN, uint16_t NS = 0, uint16_t AR = 0) {
        return U16(0).U16(Flags).U16(QD).U16(AN).U16(NS).U16(AR);
    }
    // Labels of a dotted name; ends with a pointer to Ptr when given, else with the zero byte.
    TDNSWire& Name(const std::string& Dotted, int Ptr = -1) {
        for (size_t start = 0; start < Dotted.size();) {
            size_t dot = Dotted.find('.', start);
            if (dot == std::string::npos) dot = Dotted.size();
            U8(uint8_t(dot - start)).Raw(Dotted.substr(start, dot - start));
            start = dot + 1;
        }
        return Ptr >= 0 ? U16(uint16_t(0xC000 | Ptr)) : U8(0);
    }
    size_t Here() const { return Bytes.size(); }
    // A record's fixed part; its data follows.
    TDNSWire& Rec(uint16_t Type, uint32_t Ttl, uint16_t Len, uint16_t Class = 0x8001) {
        return U16(Type).U16(Class).U32(Ttl).U16(Len);
    }
    TDNSWire& A(uint32_t Ttl, uint8_t A1, uint8_t A2, uint8_t A3, uint8_t A4) {
        return Rec(1, Ttl, 4).U8(A1).U8(A2).U8(A3).U8(A4);
    }
    TDNSWire& Txt(uint32_t Ttl, const std::vector<std::string>& Strings) {
        size_t len = 0;
        for (const auto& s : Strings)
            len += 1 + s.size();
        Rec(16, Ttl, uint16_t(len));
        for (const auto& s : Strings)
            U8(uint8_t(s.size())).Raw(s);
        return *this;
    }
    // SRV with an uncompressed target.
    TDNSWire& Srv(uint32_t Ttl, uint16_t Port, const std::string& Target) {
        TDNSWire t;
        t.Name(Target);
        Rec(33, Ttl, uint16_t(6 + t.Bytes.size())).U16(0).U16(0).U16(Port);
        Bytes.insert(Bytes.end(), t.Bytes.begin(), t.Bytes.end());
        return *this;
    }
};

// A response whose names cost the parser: a record of a type nobody reads, named by the root,
// carries Pointers compression pointers each pointing at the one before (the first at the root);
// then Records A records named by the last pointer, so that every one follows the whole chain.
inline std::vector<uint8_t> PointerChainResponse(int Pointers, int Records) {
    TDNSWire w;
    w.Header(0x8400, 0, uint16_t(Records + 1));
    size_t last = w.Here();
    w.U8(0).Rec(99, 120, uint16_t(2 * Pointers));
    for (int i = 0; i < Pointers; ++i) {
        const size_t here = w.Here();
        w.U16(uint16_t(0xC000 | last));
        last = here;
    }
    for (int i = 0; i < Records; ++i)
        w.U16(uint16_t(0xC000 | last)).A(120, 10, 0, 0, 9);
    return w.Bytes;
}

// A response as a responder sends it for a browse: the PTR answer, then SRV, TXT and A as
// additionals, names compressed against the first occurrence.
inline std::vector<uint8_t> ServiceResponse(const std::string& Instance, const std::string& Address,
                                            uint16_t Port, const std::vector<std::string>& Txt,
                                            uint32_t Ttl = 120, bool WithA = true,
                                            const std::string& Type = "_osc._udp") {
    TDNSWire w;
    w.Header(0x8400, 0, 1, 0, WithA ? 3 : 2);
    const size_t type = w.Here();
    w.Name(Type + ".local").Rec(12, Ttl, uint16_t(Instance.size() + 3), 1);
    const size_t inst = w.Here();
    w.U8(uint8_t(Instance.size())).Raw(Instance).U16(uint16_t(0xC000 | type));
    w.U16(uint16_t(0xC000 | inst)).Srv(Ttl, Port, Instance + ".local");
    w.U16(uint16_t(0xC000 | inst)).Txt(Ttl, Txt);
    if (WithA) {
        unsigned a[4] = {};
        std::sscanf(Address.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
        w.Name(Instance + ".local").A(Ttl, uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2]), uint8_t(a[3]));
    }
    return w.Bytes;
}

} // namespace testsupport
