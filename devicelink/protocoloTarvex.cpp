/*
 * Maps each command code to a name, a factory and a fixed record size through one table indexed by
 * code. PacketFromBytes takes the byte order from the mark, looks the code up, builds and loads
 * the packet, and keeps the bytes past the fixed record as AdditionalData; the names feed
 * GetCommandName and the descriptions.
 */
#include "devicelink/protocoloTarvex.h"

#include <cstdio>

#include "foundation/Cp1252.h"

namespace devicelink {

using foundation::TEndianNessType;

std::string pkt_respuestaDiscover::GrupoText() const {
    return foundation::Cp1252FieldToUtf8(grupo.data(), grupo.size());
}

std::string pkt_respuestaDiscover::InfoText() const {
    return foundation::Cp1252FieldToUtf8(info.data(), info.size());
}

namespace {

// A received code's class: how to build one and its fixed size.
struct TPacketClass {
    const char* Name = nullptr;
    std::unique_ptr<pkt_postCabecera> (*Make)() = nullptr;
    int32_t (*Size)() = nullptr;
};

// Captureless lambda, so it becomes the plain function pointer a constexpr table can hold.
template <class T> constexpr TPacketClass ClassOf(const char* Name) {
    return {Name, [] { return std::unique_ptr<pkt_postCabecera>(std::make_unique<T>()); }, &T::Size};
}

constexpr auto Classes = [] {
    // Codes 0, 5, 7, 15, 19 and 20 keep a null Name and Make: they print as unknown and
    // PacketFromBytes drops them.
    std::array<TPacketClass, 26> c{};
    c[1] = ClassOf<pkt_cambiarInfoRed>("Set IP & SubnetMask");
    c[2] = ClassOf<pkt_peticionDiscover>("Discover");
    c[3] = ClassOf<pkt_respuestaDiscover>("Reply Discover");
    c[4] = ClassOf<pkt_cambiaInfo>("Change Dev Info");
    c[6] = ClassOf<pkt_postCabecera>("Ping");
    c[8] = ClassOf<pkt_peticionInfo>("Get info");
    c[9] = ClassOf<pkt_respuestaInfo>("Get info Reply");
    c[10] = ClassOf<pkt_cambiaConfig>("Set Config");
    c[11] = ClassOf<pkt_reset>("Reset");
    c[12] = ClassOf<pkt_cambiarPassword>("Check Pass");
    c[13] = ClassOf<pkt_replyPassword>("Reply Pass");
    c[14] = ClassOf<pkt_update>("Update");
    c[16] = ClassOf<pkt_peticionLectura>("Read");
    c[17] = ClassOf<pkt_respuestaLectura>("Reply Read");
    c[18] = ClassOf<pkt_escrituraDatos>("Write");
    c[21] = ClassOf<pkt_enviaPagina>("Tell pages");
    c[22] = ClassOf<pkt_respuestaPaginas>("Reply pages");
    // Ping, Connect and Disconnect load as the bare header, so any bytes of theirs past it, such
    // as a Connect's opts, end up in AdditionalData.
    c[23] = ClassOf<pkt_postCabecera>("Connect"); // sent as pkt_connect
    c[24] = ClassOf<pkt_postCabecera>("Disconnect");
    c[25] = ClassOf<pkt_ack>("ACK");
    return c;
}();

// The eight bytes of the four header words plus the eight of numPacket and options: enough to read
// the mark at 0 and the code at 4.
constexpr size_t HeaderSize = 16;

} // namespace

std::string GetCommandName(uint16_t Code) {
    if (Code < Classes.size() && Classes[Code].Name) return Classes[Code].Name;
    // Four hex digits and the terminator; code 5 gives "Unknown 0005".
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", unsigned(Code));
    return std::string("Unknown ") + hex;
}

std::string pkt_cabecera::GetCommandName() const {
    return devicelink::GetCommandName(orden);
}

void pkt_cabecera::GetDescription(std::vector<std::string>& AStrings) const {
    AStrings.push_back("Command: " + GetCommandName());
    AStrings.push_back("Prot Version: " + std::to_string(vProt));
}

void pkt_postCabecera::GetDescription(std::vector<std::string>& AStrings) const {
    pkt_cabecera::GetDescription(AStrings);
    // Chosen by the dynamic type: only an ACK's numPacket is the number awaited.
    const char* label = dynamic_cast<const pkt_ack*>(this) ? "Waited Packet: " : "Num Packet: ";
    AStrings.push_back(label + std::to_string(numPacket));
}

// Datagrams arrive from anyone on port 1000: every rejection is decided from the length and a few
// header bytes, before anything is built and without an exception, so that a flood of them costs
// less than real traffic.
std::unique_ptr<pkt_postCabecera> PacketFromBytes(const uint8_t* Data, size_t Size) {
    if (Size < HeaderSize) return nullptr;
    TEndianNessType order;
    if (Data[0] == 0x42 && Data[1] == 0x45)
        order = foundation::enLittleEndian;
    else if (Data[0] == 0x45 && Data[1] == 0x42)
        order = foundation::enBigEndian;
    else
        return nullptr;
    // The code is the third 16-bit word; little-endian bytes 0x0E 0x00 give 14, the Update packet.
    auto code = uint16_t(order == foundation::enBigEndian ? Data[4] << 8 | Data[5] : Data[5] << 8 | Data[4]);
    if (code >= Classes.size() || !Classes[code].Make) return nullptr;
    const TPacketClass& c = Classes[code];
    auto fixed = size_t(c.Size());
    // A datagram shorter than its class's record is refused before anything is allocated.
    if (Size < fixed) return nullptr;
    auto packet = c.Make();
    try {
        packet->LoadFromStream(Data, Size, order);
    } catch (const std::exception&) { // cannot happen with the length checked; absorbed all the same
        return nullptr;
    }
    packet->AdditionalData.assign(Data + fixed, Data + Size);
    return packet;
}

} // namespace devicelink
