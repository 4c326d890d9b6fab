/*
 * Writes and reads the OSC wire forms: big-endian integers, strings NUL-padded to a multiple of
 * four, length-prefixed padded blobs, and bundles of size-prefixed elements. TOSCCursor reads the
 * same forms back. OSCSplitPacket walks a packet recursively and hands each message inside nested
 * bundles to a callback, up to OSCMaxBundleDepth. Helpers also read required parts of stored XML
 * documents and turn bytes into a quoted text form with "$" escapes and back. The decimal
 * separator is one global character shared by every caller.
 */
#include "osc/OSC.Utils.h"

#include <cstring>

#include "foundation/Cp1252.h"
#include "foundation/Text.h"

namespace osc {

EListError::EListError(int64_t Index)
    : Exception("List index out of bounds (" + std::to_string(Index) + ")") {}

namespace {

// Starts as '.' and keeps whatever SetOSCDecimalSeparator last set.
char gDecimalSeparator = '.';

} // namespace

std::string AnsiToUTF8(const TAnsiString& S) {
    return foundation::Cp1252ToUtf8(reinterpret_cast<const uint8_t*>(S.data()), S.size());
}

TAnsiString UTF8ToAnsi(const std::string& S) {
    return foundation::Utf8ToCp1252(S);
}

char OSCDecimalSeparator() {
    return gDecimalSeparator;
}
void SetOSCDecimalSeparator(char Value) {
    gDecimalSeparator = Value;
}

TBytes OSCJoin(const std::vector<TBytes>& Parts) {
    TBytes out;
    for (const auto& p : Parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TBytes OSCStringBytes(const TAnsiString& S) {
    // OSCStringSize always leaves room for at least one NUL: 5 bytes become 8 and 8 become 12, and
    // the zero fill supplies the terminator and the padding.
    TBytes out(OSCStringSize(S.size()), 0);
    std::memcpy(out.data(), S.data(), S.size());
    return out;
}

TBytes OSCUInt32Bytes(uint32_t V) {
    // Most significant byte first: 0x01020304 gives 01 02 03 04.
    return {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)};
}
TBytes OSCInt32Bytes(int32_t V) {
    // A negative value goes out as its two's complement bits, so -1 gives FF FF FF FF.
    return OSCUInt32Bytes(uint32_t(V));
}

TBytes OSCUInt64Bytes(uint64_t V) {
    TBytes out(8);
    for (int i = 0; i < 8; ++i)
        out[size_t(i)] = uint8_t(V >> (56 - 8 * i));
    return out;
}

TBytes OSCBlobBytes(const TBytes& B) {
    TBytes out = OSCUInt32Bytes(uint32_t(B.size()));
    out.insert(out.end(), B.begin(), B.end());
    // Pads the data with zeros to a multiple of four after the 4-byte length: 5 data bytes give 4
    // + 8 = 12 bytes.
    out.resize(OSCBlobSize(B.size()), 0);
    return out;
}

bool IsPrintableASCII(uint8_t B) {
    return B >= 32 && B <= 126;
}

TAnsiString TOSCCursor::ReadString() {
    const size_t len = UntilZero();
    // The whole padded size is consumed: a 3-byte string occupies 4 bytes and a 4-byte one 8,
    // which keeps the cursor aligned to four.
    const uint8_t* at = Take(OSCStringSize(len));
    return TAnsiString(reinterpret_cast<const char*>(at), len);
}

float TOSCCursor::ReadFloat() {
    uint32_t bits = U32();
    float f;
    // Copies the bit pattern rather than converting the number, so the float is rebuilt from its
    // 32 wire bits.
    std::memcpy(&f, &bits, 4);
    return f;
}

TBytes TOSCCursor::ReadBlob() {
    Need(4);
    // Peeks at the length without moving, so a rejected blob leaves the cursor where it was.
    const uint8_t* p = FData + FPos;
    int32_t n = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    // A length with the top bit set reads as negative and is rejected, as is one beyond the bytes
    // after the length field; Need(4) keeps Remaining() - 4 from wrapping.
    if (n < 0 || size_t(n) > Remaining() - 4) throw EOSCMalformed();
    // One Take covers length, data and padding, and the + 4 steps over the length field to the
    // data.
    const uint8_t* at = Take(OSCBlobSize(size_t(n))) + 4;
    return TBytes(at, at + n);
}

static const uint8_t BundleMark[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

TBytes OSCBundleBytes(uint64_t ATimeTag, const std::vector<TBytes>& AElements) {
    // "#bundle" with its NUL fills exactly 8 bytes; the time tag follows.
    TBytes out(BundleMark, BundleMark + 8);
    TBytes tag = OSCUInt64Bytes(ATimeTag);
    out.insert(out.end(), tag.begin(), tag.end());
    for (const auto& e : AElements) {
        // Each element is written as it is, its size just before it; no padding is added here.
        TBytes size = OSCUInt32Bytes(uint32_t(e.size()));
        out.insert(out.end(), size.begin(), size.end());
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

bool IsOSCBundle(const uint8_t* Data, size_t Size) {
    // Requires more than the 8-byte mark, so a packet that is the mark alone is treated as a
    // message.
    return Size > 8 && std::memcmp(Data, BundleMark, 8) == 0;
}

static void SplitPacket(const uint8_t* Data, size_t Size, int Depth,
                        const std::function<void(const uint8_t*, size_t)>& OnMessage) {
    // Anything that is not a bundle goes on as one message, even at the depth limit.
    if (!IsOSCBundle(Data, Size)) return OnMessage(Data, Size);
    // The top level is depth 0, so a bundle nested 8 deep yields nothing; a bundle too short for
    // mark, tag and one more byte yields nothing either.
    if (Depth >= OSCMaxBundleDepth || Size < 17) return;
    size_t pos = 16; // the mark and the time tag, which is not used
    // Fewer than 4 trailing bytes cannot hold a size and are ignored.
    while (Size - pos >= 4) {
        const uint8_t* p = Data + pos;
        uint32_t n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        pos += 4;
        // A size beyond the rest ends this bundle; elements already handed on stay delivered.
        if (n > Size - pos) return;
        SplitPacket(Data + pos, n, Depth + 1, OnMessage);
        pos += n;
    }
}

void OSCSplitPacket(const uint8_t* Data, size_t Size,
                    const std::function<void(const uint8_t*, size_t)>& OnMessage) {
    SplitPacket(Data, Size, 0, OnMessage);
}

IPtr<foundation::IXMLAttribute> RequiredAttribute(IXMLNode* ANode, const std::string& AName) {
    // A null node counts as missing, so the error names the attribute.
    auto a = ANode ? ANode->Attribute(AName) : IPtr<foundation::IXMLAttribute>();
    if (!a) throw EOSCDocument("Missing attribute \"" + AName + "\"");
    return a;
}

IPtr<IXMLNode> RequiredChild(IXMLNode* ANode, const std::string& AName) {
    auto c = ANode ? ANode->Child(AName) : IPtr<IXMLNode>();
    if (!c) throw EOSCDocument("Missing node \"" + AName + "\"");
    return c;
}

int32_t RequiredCount(IXMLNode* ANode) {
    int32_t n = RequiredAttribute(ANode, "Count")->GetAsInt();
    if (n < 0)
        throw EOSCDocument("Invalid count " + std::to_string(n) + " in \"" + ANode->GetNodeName() + "\"");
    return n;
}

std::string QuoteBytes(const TBytes& Bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "\"";
    for (uint8_t b : Bytes) {
        // '$' and '"' get a '$' before them so they cannot be taken for an escape or the closing
        // quote: bytes 24 41 0A give "$$A$0A".
        if (b == '$' || b == '"') {
            out += '$';
            out += char(b);
        } else if (IsPrintableASCII(b)) {
            out += char(b);
        } else {
            out += '$';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out + "\"";
}

TBytes UnquoteBytes(const std::string& Text) {
    TAnsiString t = UTF8ToAnsi(Text); // a character other than the escapes stands for its byte
    // Text not enclosed in quotes reads as empty, the same as an empty value.
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return {};
    TBytes out;
    size_t end = t.size() - 1;
    for (size_t i = 1; i < end; ++i) {
        char c = t[i];
        // An unescaped quote inside the text makes the whole text invalid.
        if (c == '"') return {};
        if (c != '$') {
            out.push_back(uint8_t(c));
            continue;
        }
        if (i + 1 >= end) return {}; // "$" at the very end
        char n = t[i + 1];
        if (n == '$' || n == '"') {
            out.push_back(uint8_t(n));
            ++i;
        } else if (i + 2 < end && foundation::HexDigit(n) >= 0 && foundation::HexDigit(t[i + 2]) >= 0) {
            out.push_back(uint8_t(foundation::HexDigit(n) << 4 | foundation::HexDigit(t[i + 2])));
            i += 2;
        } else {
            return {};
        }
    }
    return out;
}

} // namespace osc
