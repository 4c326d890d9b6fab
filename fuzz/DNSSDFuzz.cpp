// Feeds arbitrary datagrams to the DNS message parser and builds the services they announce, as
// the querier does with every answer from the link.
#include <cstddef>
#include <cstdint>

#include "devices/DNSSD.Multicast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    try {
        const auto packet = devices::TDNS_Packet::Parse(Data, Size);
        for (const auto& s : devices::BuildServices(packet)) {
            (void)s->getStringValue("devtype");
            (void)s->Equal(*s);
        }
    } catch (const devices::EDNSPacket&) {
    }
    return 0;
}
