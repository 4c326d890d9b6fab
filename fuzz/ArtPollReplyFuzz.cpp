// Feeds arbitrary datagrams to Art-Net node discovery as they would arrive on the Art-Net port from
// a node of a local network, and to the reply reader alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dmx/DMX.ArtNet.Nodes.h"
#include "dmx/DMXOutput.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static platform::testing::TVirtualLoop loop;
    static platform::testing::TFakeUdpNetwork net;
    static platform::testing::TFakeAdapters adapters{{{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}}};
    static dmx::TArtNetNodes* nodes = [] {
        dmx::InstallDMXInterfaces();
        dmx::InstallDMXOutput();
        dmx::InstallDMXArtNet();
        auto* n = new dmx::TArtNetNodes(); // lives for the whole run, as in the program
        n->Start();
        return n;
    }();
    (void)nodes;
    if (auto reply = dmx::ParseArtPollReply(Data, Size)) (void)reply->OutputPorts();
    const std::vector<uint8_t> datagram(Data, Data + Size);
    net.DeliverTo("10.0.0.1", 6454, datagram, "10.0.0.5");
    net.Take();
    return 0;
}
