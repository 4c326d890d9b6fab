#include "devicelink/protocoloTarvex.h"

#include <cstdio>

#include "foundation/Cp1252.h"

namespace devicelink {

using foundation::Field;
using foundation::TEndianNessType;

const TFieldList& pkt_cabecera::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_cabecera::AdditionalData>("AdditionalData", ENNotIncludePropAttribute()),
        Field<&pkt_cabecera::prot>("prot"),
        Field<&pkt_cabecera::vProt>("vProt"),
        Field<&pkt_cabecera::orden>("orden"),
        Field<&pkt_cabecera::cabeceraSize>("cabeceraSize"),
    });
    return f;
}

const TFieldList& pkt_postCabecera::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_postCabecera::numPacket>("numPacket"),
        Field<&pkt_postCabecera::options>("options"),
    });
    return f;
}

const TFieldList& pkt_connect::ClassFields() {
    static const TFieldList f = Extend({Field<&pkt_connect::opts>("opts")});
    return f;
}

const TFieldList& pkt_cambiarInfoRed::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_cambiarInfoRed::IP>("IP"),
        Field<&pkt_cambiarInfoRed::SubnetMask>("SubnetMask"),
    });
    return f;
}

const TFieldList& pkt_peticionDiscover::ClassFields() {
    static const TFieldList f = Extend({Field<&pkt_peticionDiscover::hostIP>("hostIP")});
    return f;
}

const TFieldList& pkt_respuestaDiscover::ClassFields() {
    using P = pkt_respuestaDiscover;
    static const TFieldList f = Extend({
        Field<&P::dispIP>("dispIP"),
        Field<&P::SubnetMask>("SubnetMask"),
        Field<&P::primeraVez>("primeraVez"),
        Field<&P::yaConectado>("yaConectado"),
        Field<&P::dispMAC>("dispMAC", ENMaxLenAttribute(6)),
        Field<&P::vBootloader>("vBootloader"),
        Field<&P::vHardware>("vHardware"),
        Field<&P::vDisp>("vDisp"),
        Field<&P::dispType>("dispType"),
        Field<&P::numConfig>("numConfig"),
        Field<&P::memInv>("memInv"),
        Field<&P::flagsPassword>("flagsPassword"),
        Field<&P::grupo>("grupo", ENMaxLenAttribute(20)),
        Field<&P::info>("info", ENMaxLenAttribute(48)),
        Field<&P::timeStampLW>("timeStampLW"),
        Field<&P::timeStampHW>("timeStampHW"),
    });
    return f;
}

std::string pkt_respuestaDiscover::GrupoText() const {
    return foundation::Cp1252FieldToUtf8(grupo.data(), grupo.size());
}

std::string pkt_respuestaDiscover::InfoText() const {
    return foundation::Cp1252FieldToUtf8(info.data(), info.size());
}

const TFieldList& pkt_cambiaInfo::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_cambiaInfo::tipoInfo>("tipoInfo"),
        Field<&pkt_cambiaInfo::info>("info", ENMaxLenAttribute(48)),
        Field<&pkt_cambiaInfo::group>("group", ENMaxLenAttribute(20)),
    });
    return f;
}

const TFieldList& pkt_cambiarPassword::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_cambiarPassword::pass>("pass"),
        Field<&pkt_cambiarPassword::flagsPass>("flagsPass"),
    });
    return f;
}

const TFieldList& pkt_replyPassword::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_replyPassword::flagsPass>("flagsPass"),
        Field<&pkt_replyPassword::validPass>("validPass"),
        Field<&pkt_replyPassword::rellenoCeros>("rellenoCeros"),
        Field<&pkt_replyPassword::rellenoCeros2>("rellenoCeros2"),
    });
    return f;
}

const TFieldList& pkt_reset::ClassFields() {
    static const TFieldList f = Extend({Field<&pkt_reset::tipo>("tipo")});
    return f;
}

const TFieldList& pkt_update::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_update::numBytes>("numBytes"),
        Field<&pkt_update::dir>("dir"),
        Field<&pkt_update::status>("status"),
        Field<&pkt_update::newVersion>("newVersion"),
    });
    return f;
}

const TFieldList& pkt_peticionInfo::ClassFields() {
    static const TFieldList f = Extend({Field<&pkt_peticionInfo::numConfig>("numConfig")});
    return f;
}

const TFieldList& pkt_respuestaInfo::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_respuestaInfo::preset>("preset"),
        Field<&pkt_respuestaInfo::tamanyoTotal>("tamanyoTotal"),
        Field<&pkt_respuestaInfo::tamanyo>("tamanyo"),
    });
    return f;
}

const TFieldList& pkt_peticionLectura::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_peticionLectura::memoria>("memoria"),
        Field<&pkt_peticionLectura::tipoLectura>("tipoLectura"),
        Field<&pkt_peticionLectura::numDatos>("numDatos"),
        Field<&pkt_peticionLectura::dir>("dir"),
    });
    return f;
}

const TFieldList& pkt_respuestaLectura::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_respuestaLectura::memoria>("memoria"),
        Field<&pkt_respuestaLectura::tipoLectura>("tipoLectura"),
        Field<&pkt_respuestaLectura::numDatos>("numDatos"),
        Field<&pkt_respuestaLectura::dir>("dir"),
    });
    return f;
}

const TFieldList& pkt_escrituraDatos::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_escrituraDatos::memoria>("memoria"),
        Field<&pkt_escrituraDatos::tipo>("tipo"),
        Field<&pkt_escrituraDatos::numDatos>("numDatos"),
        Field<&pkt_escrituraDatos::dir>("dir"),
    });
    return f;
}

const TFieldList& pkt_cambiaConfig::ClassFields() {
    static const TFieldList f = Extend({
        Field<&pkt_cambiaConfig::numConfig>("numConfig"),
        Field<&pkt_cambiaConfig::whatToDo>("whatToDo"),
        Field<&pkt_cambiaConfig::ceros>("ceros"),
        Field<&pkt_cambiaConfig::newTimeStampLW>("newTimeStampLW"),
        Field<&pkt_cambiaConfig::newTimeStampHW>("newTimeStampHW"),
        Field<&pkt_cambiaConfig::nombre>("nombre", ENMaxLenAttribute(20)),
    });
    return f;
}

const TFieldList& pkt_enviaPagina::ClassFields() {
    static const TFieldList f = Extend({Field<&pkt_enviaPagina::dirInicial>("dirInicial")});
    return f;
}

const TFieldList& pkt_respuestaPaginas::ClassFields() {
    static const TFieldList f = Extend({Field<&pkt_respuestaPaginas::dirInicial>("dirInicial")});
    return f;
}

namespace {

// A received code's class: how to build one and its fixed size.
struct TPacketClass {
    const char* Name = nullptr;
    std::unique_ptr<pkt_postCabecera> (*Make)() = nullptr;
    int32_t (*Size)() = nullptr;
};

template <class T> constexpr TPacketClass ClassOf(const char* Name) {
    return {Name, [] { return std::unique_ptr<pkt_postCabecera>(std::make_unique<T>()); }, &T::Size};
}

constexpr auto Classes = [] {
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
    c[23] = ClassOf<pkt_postCabecera>("Connect"); // sent as pkt_connect
    c[24] = ClassOf<pkt_postCabecera>("Disconnect");
    c[25] = ClassOf<pkt_ack>("ACK");
    return c;
}();

constexpr size_t HeaderSize = 16;

} // namespace

std::string GetCommandName(uint16_t Code) {
    if (Code < Classes.size() && Classes[Code].Name) return Classes[Code].Name;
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
    auto code = uint16_t(order == foundation::enBigEndian ? Data[4] << 8 | Data[5] : Data[5] << 8 | Data[4]);
    if (code >= Classes.size() || !Classes[code].Make) return nullptr;
    const TPacketClass& c = Classes[code];
    auto fixed = size_t(c.Size());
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
