#include "dmx/DMX.ArtNet.Poll.h"

#include <algorithm>
#include <cstring>

#include "foundation/Cp1252.h"

namespace dmx {

namespace {

constexpr uint8_t ArtNetID[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr uint16_t OpPoll = 0x2000, OpPollReply = 0x2100;
constexpr uint16_t ProtVer = 14;

void PutHeader(uint8_t* p, uint16_t AOpCode) {
    std::memcpy(p, ArtNetID, sizeof ArtNetID);
    p[8] = uint8_t(AOpCode & 0xFF);
    p[9] = uint8_t(AOpCode >> 8);
}

bool HasHeader(const uint8_t* Data, size_t Size, uint16_t AOpCode) {
    return Data && Size >= 10 && std::memcmp(Data, ArtNetID, sizeof ArtNetID) == 0 &&
           (Data[8] | Data[9] << 8) == AOpCode;
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Text into a fixed field: the code page's bytes, cut to leave the closing zero.
void PutText(uint8_t* p, size_t AWidth, const std::string& AText) {
    const std::string bytes = foundation::Utf8ToCp1252(AText);
    std::memcpy(p, bytes.data(), std::min(bytes.size(), AWidth - 1));
}

// A name to show: control characters would break the lines it is shown in.
std::string GetText(const uint8_t* p, size_t AWidth) {
    std::string text = foundation::Cp1252FieldToUtf8(p, AWidth);
    for (char& c : text)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

} // namespace

std::vector<uint8_t> BuildArtPoll() {
    std::vector<uint8_t> p(ArtPollSize);
    PutHeader(p.data(), OpPoll);
    p[10] = ProtVer >> 8;
    p[11] = ProtVer & 0xFF;
    // Flags: nodes also tell of their changes between polls, so that a readdressed port is listed
    // under its new address at once.
    p[12] = 0x02;
    p[13] = 0; // diagnostics priority
    return p;
}

bool IsArtPoll(const uint8_t* Data, size_t Size) {
    return Size >= ArtPollSize && HasHeader(Data, Size, OpPoll);
}

std::vector<TArtPollReply::TPort> TArtPollReply::OutputPorts() const {
    std::vector<TPort> ports;
    for (int i = 0; i < std::min<int>(NumPorts, 4); ++i) {
        const uint8_t type = PortTypes[size_t(i)];
        // Bit 7: the port outputs what it receives from the network; the low 6 bits: DMX512.
        if ((type & 0x80) == 0 || (type & 0x3F) != 0) continue;
        ports.push_back(
            {i, uint16_t((NetSwitch & 0x7F) << 8 | (SubSwitch & 0x0F) << 4 | (SwOut[size_t(i)] & 0x0F))});
    }
    return ports;
}

std::string PortAddressText(uint16_t APortAddress) {
    return std::to_string((APortAddress >> 8) & 0x7F) + ":" + std::to_string((APortAddress >> 4) & 0x0F) +
           ":" + std::to_string(APortAddress & 0x0F);
}

std::vector<uint8_t> BuildArtPollReply(const TArtPollReply& R) {
    std::vector<uint8_t> p(ArtPollReplySize);
    uint8_t* b = p.data();
    PutHeader(b, OpPollReply);
    Put32(b + 10, R.IP);
    b[14] = uint8_t(R.Port & 0xFF); // low byte first
    b[15] = uint8_t(R.Port >> 8);
    b[16] = uint8_t(R.VersInfo >> 8);
    b[17] = uint8_t(R.VersInfo & 0xFF);
    b[18] = R.NetSwitch;
    b[19] = R.SubSwitch;
    b[20] = uint8_t(R.Oem >> 8);
    b[21] = uint8_t(R.Oem & 0xFF);
    b[22] = R.UbeaVersion;
    b[23] = R.Status1;
    b[24] = uint8_t(R.EstaMan & 0xFF); // low byte first
    b[25] = uint8_t(R.EstaMan >> 8);
    PutText(b + 26, 18, R.ShortName);
    PutText(b + 44, 64, R.LongName);
    PutText(b + 108, 64, R.NodeReport);
    b[172] = 0;
    b[173] = std::min<uint8_t>(R.NumPorts, 4);
    for (size_t i = 0; i < 4; ++i) {
        b[174 + i] = R.PortTypes[i];
        b[178 + i] = R.GoodInput[i];
        b[182 + i] = R.GoodOutput[i];
        b[186 + i] = R.SwIn[i];
        b[190 + i] = R.SwOut[i];
    }
    b[200] = R.Style;
    std::memcpy(b + 201, R.MAC.data(), R.MAC.size());
    Put32(b + 207, R.BindIp);
    b[211] = R.BindIndex;
    b[212] = R.Status2;
    return p;
}

std::optional<TArtPollReply> ParseArtPollReply(const uint8_t* Data, size_t Size) {
    if (Size < ArtPollReplyMinSize || Size > ArtPollReplyMaxSize || !HasHeader(Data, Size, OpPollReply))
        return std::nullopt;
    // Every field below lies inside the first 207 bytes but the binding, read only when present.
    TArtPollReply r;
    r.IP = Get32(Data + 10);
    r.Port = uint16_t(Data[14] | Data[15] << 8);
    r.VersInfo = uint16_t(Data[16] << 8 | Data[17]);
    r.NetSwitch = Data[18];
    r.SubSwitch = Data[19];
    r.Oem = uint16_t(Data[20] << 8 | Data[21]);
    r.UbeaVersion = Data[22];
    r.Status1 = Data[23];
    r.EstaMan = uint16_t(Data[24] | Data[25] << 8);
    r.ShortName = GetText(Data + 26, 18);
    r.LongName = GetText(Data + 44, 64);
    r.NodeReport = GetText(Data + 108, 64);
    r.NumPorts = uint8_t(std::min<int>(Data[173], 4)); // the high byte is reserved
    for (size_t i = 0; i < 4; ++i) {
        r.PortTypes[i] = Data[174 + i];
        r.GoodInput[i] = Data[178 + i];
        r.GoodOutput[i] = Data[182 + i];
        r.SwIn[i] = Data[186 + i];
        r.SwOut[i] = Data[190 + i];
    }
    r.Style = Data[200];
    std::memcpy(r.MAC.data(), Data + 201, r.MAC.size());
    if (Size >= 212) {
        r.BindIp = Get32(Data + 207);
        r.BindIndex = Data[211];
    }
    if (Size >= 213) r.Status2 = Data[212];
    return r;
}

} // namespace dmx
