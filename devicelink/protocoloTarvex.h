// The packets of the older controllers' binary UDP protocol: one record class per command, the
// command names, a readable description, and the turning of a received datagram into its packet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/EndianNess.h"

namespace devicelink {

using foundation::ENMaxLenAttribute;
using foundation::ENNotIncludePropAttribute;
using foundation::Field;
using foundation::TBytes;
using foundation::TEndianNessRecord;

// The first field of every packet, written in the packet's own byte order: "EB" on the wire for
// big-endian packets, "BE" for little-endian ones.
inline constexpr uint16_t ProtocolMark = 0x4542;

class pkt_cabecera : public TEndianNessRecord<pkt_cabecera> {
public:
    TBytes AdditionalData; // the payload after the fixed record
    uint16_t prot = 0;
    uint16_t vProt = 0;
    uint16_t orden = 0;
    // From version 9 the header's size (16); up to version 8 the number of bytes after it.
    uint16_t cabeceraSize = 0;

    static constexpr auto Fields =
        std::tuple{Field<&pkt_cabecera::AdditionalData>("AdditionalData", ENNotIncludePropAttribute()),
                   Field<&pkt_cabecera::prot>("prot"), Field<&pkt_cabecera::vProt>("vProt"),
                   Field<&pkt_cabecera::orden>("orden"), Field<&pkt_cabecera::cabeceraSize>("cabeceraSize")};
    std::string GetCommandName() const;
    virtual void GetDescription(std::vector<std::string>& AStrings) const;
};

// The header with sequence fields; also the packet of the commands that carry nothing more.
class pkt_postCabecera : public TEndianNessRecord<pkt_postCabecera, pkt_cabecera> {
public:
    uint32_t numPacket = 0; // in an ACK, the number the sender waits for next
    uint32_t options = 0;

    static constexpr auto Fields = std::tuple{Field<&pkt_postCabecera::numPacket>("numPacket"),
                                              Field<&pkt_postCabecera::options>("options")};
    void GetDescription(std::vector<std::string>& AStrings) const override;
};

class pkt_ack : public TEndianNessRecord<pkt_ack, pkt_postCabecera> {};

class pkt_connect : public TEndianNessRecord<pkt_connect, pkt_postCabecera> {
public:
    uint32_t opts = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_connect::opts>("opts")};
};

class pkt_cambiarInfoRed : public TEndianNessRecord<pkt_cambiarInfoRed, pkt_postCabecera> {
public:
    uint32_t IP = 0; // first octet in the most significant byte
    uint32_t SubnetMask = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_cambiarInfoRed::IP>("IP"),
                                              Field<&pkt_cambiarInfoRed::SubnetMask>("SubnetMask")};
};

class pkt_peticionDiscover : public TEndianNessRecord<pkt_peticionDiscover, pkt_postCabecera> {
public:
    uint32_t hostIP = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_peticionDiscover::hostIP>("hostIP")};
};

class pkt_respuestaDiscover : public TEndianNessRecord<pkt_respuestaDiscover, pkt_postCabecera> {
public:
    uint32_t dispIP = 0;
    uint32_t SubnetMask = 0;
    uint8_t primeraVez = 0;
    uint8_t yaConectado = 0;
    std::array<uint8_t, 6> dispMAC{};
    uint16_t vBootloader = 0;
    uint8_t vHardware = 0;
    uint8_t vDisp = 0;
    uint16_t dispType = 0;
    uint8_t numConfig = 0;
    uint8_t memInv = 0;
    uint32_t flagsPassword = 0;
    std::array<uint8_t, 20> grupo{};
    std::array<uint8_t, 48> info{};
    uint32_t timeStampLW = 0;
    uint32_t timeStampHW = 0;

    static constexpr auto Fields =
        std::tuple{Field<&pkt_respuestaDiscover::dispIP>("dispIP"),
                   Field<&pkt_respuestaDiscover::SubnetMask>("SubnetMask"),
                   Field<&pkt_respuestaDiscover::primeraVez>("primeraVez"),
                   Field<&pkt_respuestaDiscover::yaConectado>("yaConectado"),
                   Field<&pkt_respuestaDiscover::dispMAC>("dispMAC", ENMaxLenAttribute(6)),
                   Field<&pkt_respuestaDiscover::vBootloader>("vBootloader"),
                   Field<&pkt_respuestaDiscover::vHardware>("vHardware"),
                   Field<&pkt_respuestaDiscover::vDisp>("vDisp"),
                   Field<&pkt_respuestaDiscover::dispType>("dispType"),
                   Field<&pkt_respuestaDiscover::numConfig>("numConfig"),
                   Field<&pkt_respuestaDiscover::memInv>("memInv"),
                   Field<&pkt_respuestaDiscover::flagsPassword>("flagsPassword"),
                   Field<&pkt_respuestaDiscover::grupo>("grupo", ENMaxLenAttribute(20)),
                   Field<&pkt_respuestaDiscover::info>("info", ENMaxLenAttribute(48)),
                   Field<&pkt_respuestaDiscover::timeStampLW>("timeStampLW"),
                   Field<&pkt_respuestaDiscover::timeStampHW>("timeStampHW")};
    // The group and the name as text: up to the first zero byte, or the whole field when the
    // device filled it.
    std::string GrupoText() const;
    std::string InfoText() const;
};

class pkt_cambiaInfo : public TEndianNessRecord<pkt_cambiaInfo, pkt_postCabecera> {
public:
    uint32_t tipoInfo = 0; // 1 the name, 2 the group
    std::string info;
    std::string group;
    static constexpr auto Fields = std::tuple{Field<&pkt_cambiaInfo::tipoInfo>("tipoInfo"),
                                              Field<&pkt_cambiaInfo::info>("info", ENMaxLenAttribute(48)),
                                              Field<&pkt_cambiaInfo::group>("group", ENMaxLenAttribute(20))};
};

class pkt_cambiarPassword : public TEndianNessRecord<pkt_cambiarPassword, pkt_postCabecera> {
public:
    uint32_t pass = 0;
    uint32_t flagsPass = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_cambiarPassword::pass>("pass"),
                                              Field<&pkt_cambiarPassword::flagsPass>("flagsPass")};
};

class pkt_replyPassword : public TEndianNessRecord<pkt_replyPassword, pkt_postCabecera> {
public:
    uint32_t flagsPass = 0;
    uint8_t validPass = 0;
    uint8_t rellenoCeros = 0;
    uint16_t rellenoCeros2 = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_replyPassword::flagsPass>("flagsPass"),
                                              Field<&pkt_replyPassword::validPass>("validPass"),
                                              Field<&pkt_replyPassword::rellenoCeros>("rellenoCeros"),
                                              Field<&pkt_replyPassword::rellenoCeros2>("rellenoCeros2")};
};

class pkt_reset : public TEndianNessRecord<pkt_reset, pkt_postCabecera> {
public:
    uint8_t tipo = 0; // 0 the plain restart
    static constexpr auto Fields = std::tuple{Field<&pkt_reset::tipo>("tipo")};
};

class pkt_update : public TEndianNessRecord<pkt_update, pkt_postCabecera> {
public:
    uint32_t numBytes = 0;
    uint32_t dir = 0;
    uint32_t status = 0; // 1 opens the transfer, 2 in every data packet
    uint32_t newVersion = 0;
    static constexpr auto Fields =
        std::tuple{Field<&pkt_update::numBytes>("numBytes"), Field<&pkt_update::dir>("dir"),
                   Field<&pkt_update::status>("status"), Field<&pkt_update::newVersion>("newVersion")};
};

class pkt_peticionInfo : public TEndianNessRecord<pkt_peticionInfo, pkt_postCabecera> {
public:
    int32_t numConfig = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_peticionInfo::numConfig>("numConfig")};
};

class pkt_respuestaInfo : public TEndianNessRecord<pkt_respuestaInfo, pkt_postCabecera> {
public:
    int32_t preset = 0;
    uint32_t tamanyoTotal = 0;
    uint32_t tamanyo = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_respuestaInfo::preset>("preset"),
                                              Field<&pkt_respuestaInfo::tamanyoTotal>("tamanyoTotal"),
                                              Field<&pkt_respuestaInfo::tamanyo>("tamanyo")};
};

class pkt_peticionLectura : public TEndianNessRecord<pkt_peticionLectura, pkt_postCabecera> {
public:
    int32_t memoria = 0;
    uint16_t tipoLectura = 0;
    uint16_t numDatos = 0;
    uint32_t dir = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_peticionLectura::memoria>("memoria"),
                                              Field<&pkt_peticionLectura::tipoLectura>("tipoLectura"),
                                              Field<&pkt_peticionLectura::numDatos>("numDatos"),
                                              Field<&pkt_peticionLectura::dir>("dir")};
};

class pkt_respuestaLectura : public TEndianNessRecord<pkt_respuestaLectura, pkt_postCabecera> {
public:
    int32_t memoria = 0;
    uint16_t tipoLectura = 0;
    uint16_t numDatos = 0;
    uint32_t dir = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_respuestaLectura::memoria>("memoria"),
                                              Field<&pkt_respuestaLectura::tipoLectura>("tipoLectura"),
                                              Field<&pkt_respuestaLectura::numDatos>("numDatos"),
                                              Field<&pkt_respuestaLectura::dir>("dir")};
};

class pkt_escrituraDatos : public TEndianNessRecord<pkt_escrituraDatos, pkt_postCabecera> {
public:
    int32_t memoria = 0;
    uint16_t tipo = 0;
    uint16_t numDatos = 0;
    uint32_t dir = 0;
    static constexpr auto Fields =
        std::tuple{Field<&pkt_escrituraDatos::memoria>("memoria"), Field<&pkt_escrituraDatos::tipo>("tipo"),
                   Field<&pkt_escrituraDatos::numDatos>("numDatos"), Field<&pkt_escrituraDatos::dir>("dir")};
};

class pkt_cambiaConfig : public TEndianNessRecord<pkt_cambiaConfig, pkt_postCabecera> {
public:
    int32_t numConfig = 0;
    uint16_t whatToDo = 0; // 2 run, 3 store, 4 store / set the time stamp, 5 select for editing
    uint16_t ceros = 0;
    uint32_t newTimeStampLW = 0;
    uint32_t newTimeStampHW = 0;
    std::string nombre;
    static constexpr auto Fields =
        std::tuple{Field<&pkt_cambiaConfig::numConfig>("numConfig"),
                   Field<&pkt_cambiaConfig::whatToDo>("whatToDo"),
                   Field<&pkt_cambiaConfig::ceros>("ceros"),
                   Field<&pkt_cambiaConfig::newTimeStampLW>("newTimeStampLW"),
                   Field<&pkt_cambiaConfig::newTimeStampHW>("newTimeStampHW"),
                   Field<&pkt_cambiaConfig::nombre>("nombre", ENMaxLenAttribute(20))};
};

class pkt_enviaPagina : public TEndianNessRecord<pkt_enviaPagina, pkt_postCabecera> {
public:
    uint32_t dirInicial = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_enviaPagina::dirInicial>("dirInicial")};
};

class pkt_respuestaPaginas : public TEndianNessRecord<pkt_respuestaPaginas, pkt_postCabecera> {
public:
    uint32_t dirInicial = 0;
    static constexpr auto Fields = std::tuple{Field<&pkt_respuestaPaginas::dirInicial>("dirInicial")};
};

// The name of a command code; "Unknown " and four hexadecimal digits for a code without one.
std::string GetCommandName(uint16_t Code);

// One received datagram as the packet of its code, its bytes past the class's fixed record kept
// as AdditionalData; nothing for a wrong mark, a code without a class or a datagram shorter than
// its class.
std::unique_ptr<pkt_postCabecera> PacketFromBytes(const uint8_t* Data, size_t Size);
inline std::unique_ptr<pkt_postCabecera> PacketFromBytes(const TBytes& Bytes) {
    return PacketFromBytes(Bytes.data(), Bytes.size());
}

} // namespace devicelink
