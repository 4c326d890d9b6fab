// Received datagrams of the older controllers' protocol: turned into packets, described, and
// encoded again in both byte orders, as the device client and the discovery server use them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/protocoloTarvex.h"

using namespace devicelink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    auto packet = PacketFromBytes(Data, Size);
    if (!packet) return 0;
    std::vector<std::string> lines;
    packet->GetDescription(lines);
    if (auto* reply = dynamic_cast<pkt_respuestaDiscover*>(packet.get())) {
        reply->GrupoText();
        reply->InfoText();
    }
    TBytes same, other;
    auto order = packet->Endian();
    packet->SaveToStream(same, order);
    packet->SaveToStream(other, order == foundation::enBigEndian ? foundation::enLittleEndian
                                                                 : foundation::enBigEndian);
    // Whatever was accepted encodes to exactly the fixed part it was read from.
    if (same.size() + packet->AdditionalData.size() != Size) __builtin_trap();
    if (same.size() != other.size()) __builtin_trap();
    return 0;
}
