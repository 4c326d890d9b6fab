// DNS messages as multicast DNS carries them: parsing a datagram from the link into its questions
// and the records the discovery reads (A, PTR, TXT, SRV), and building the browsing query. Every
// read is bounded by the datagram; a message that breaks the format raises EDNSPacket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"

namespace devices {

class EDNSPacket : public foundation::Exception {
public:
    using foundation::Exception::Exception;
};

enum : uint16_t { dnsTypeA = 1, dnsTypePTR = 12, dnsTypeTXT = 16, dnsTypeSRV = 33 };
enum : uint16_t { dnsClassIN = 1, dnsClassUnicastResponse = 0x8000 };

struct TDNS_Question {
    std::string Name; // labels joined by ".", without a trailing dot
    uint16_t Tipo = 0;
    uint16_t Clase = 0; // as on the wire, with the top bit (unicast response or cache flush)
};

struct TDNS_Record : TDNS_Question {
    virtual ~TDNS_Record() = default;
    uint32_t TTL = 0;
    uint16_t Len = 0;
};

struct TDNS_RecordA : TDNS_Record {
    std::string Addr; // dotted decimal
};

struct TDNS_RecordPTR : TDNS_Record {
    std::string DomainName;
};

struct TDNS_RecordTXT : TDNS_Record {
    std::vector<std::string> Strings; // the character-strings in record order, empty ones left out
};

struct TDNS_RecordSRV : TDNS_Record {
    uint16_t Priority = 0;
    uint16_t Weight = 0;
    uint16_t Port = 0;
    std::string Target;
};

class TDNS_Packet {
public:
    // Raises EDNSPacket for a message that is cut short or breaks the format: labels or record
    // data past their end, compression pointers that do not point back or chain more than 16 in
    // one name, names over 255 bytes, more than 8192 labels read in the message,
    // record data that does not fit its type, more entries counted than the datagram can hold.
    // Records of other types are skipped by their data length.
    static TDNS_Packet Parse(const uint8_t* Data, size_t Size);
    static TDNS_Packet Parse(const std::vector<uint8_t>& Data) { return Parse(Data.data(), Data.size()); }

    // A query with one question and no records; raises EDNSPacket for a name that cannot be
    // written (a label over 63 bytes, a name over 255).
    static std::vector<uint8_t> BuildQuery(uint16_t ID, const std::string& Name, uint16_t Tipo,
                                           uint16_t Clase);

    uint16_t FID = 0;
    uint16_t FFlags = 0;
    uint16_t FQDCount = 0;
    uint16_t FANCount = 0;
    uint16_t FNSCount = 0;
    uint16_t FARCount = 0;
    std::vector<TDNS_Question> Questions;
    std::vector<std::unique_ptr<TDNS_Record>> Records; // answers, authority and additionals in order
};

} // namespace devices
