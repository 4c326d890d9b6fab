// Art-Net discovery packets: the ArtPoll a controller sends, and the ArtPollReply with which every
// node (and every controller) answers it, built and read with every field checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dmx {

inline constexpr size_t ArtPollSize = 14;
inline constexpr size_t ArtPollReplySize = 239;
// Older nodes end their reply after the MAC address; the fields after it read as zero then.
inline constexpr size_t ArtPollReplyMinSize = 207;
// No revision's reply comes near this; a longer datagram is not a reply.
inline constexpr size_t ArtPollReplyMaxSize = 512;
inline constexpr uint8_t ArtStyleNode = 0x00, ArtStyleController = 0x01;

// An ArtPoll that asks every node to answer, and to tell of its changes (protocol 14).
std::vector<uint8_t> BuildArtPoll();
// Whether Data is an ArtPoll (ID, OpCode and at least the 14 bytes of one).
bool IsArtPoll(const uint8_t* Data, size_t Size);

struct TArtPollReply {
    uint32_t IP = 0; // host order
    uint16_t Port = 0x1936;
    uint16_t VersInfo = 0;
    uint8_t NetSwitch = 0, SubSwitch = 0;
    uint16_t Oem = 0x00FF;
    uint8_t UbeaVersion = 0, Status1 = 0;
    uint16_t EstaMan = 0;
    std::string ShortName, LongName, NodeReport; // UTF-8, at most 17, 63 and 63 characters sent
    uint8_t NumPorts = 0;                        // 0 to 4
    std::array<uint8_t, 4> PortTypes{}, GoodInput{}, GoodOutput{}, SwIn{}, SwOut{};
    uint8_t Style = ArtStyleNode;
    std::array<uint8_t, 6> MAC{};
    uint32_t BindIp = 0; // host order
    uint8_t BindIndex = 0, Status2 = 0;

    struct TPort {
        int Index;            // 0 to 3
        uint16_t PortAddress; // Net (7 bits), Sub-Net (4), Universe (4)
    };
    // The ports that put out DMX512 received from the network, in port order.
    std::vector<TPort> OutputPorts() const;
};

// Net:Sub-Net:Universe, as nodes show a port address.
std::string PortAddressText(uint16_t APortAddress);

std::vector<uint8_t> BuildArtPollReply(const TArtPollReply& AReply);
// The reply in Data, or none when it is not one: another ID or OpCode, shorter than 207 or longer
// than 512 bytes. Names end at their field's end when a node fills them without a zero.
std::optional<TArtPollReply> ParseArtPollReply(const uint8_t* Data, size_t Size);

} // namespace dmx
