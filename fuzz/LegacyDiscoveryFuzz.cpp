// What the older controllers' discovery takes from the network: datagrams to the discovery port
// (Reply Discover and the answers it routes to a device) and to a device's own socket, from a
// controller's address or another. The input is a run of chunks: a byte choosing sender and
// destination, a length byte, then the datagram. Nothing may raise, read past a datagram, or list
// more devices or keep more waiting replies than the caps allow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
#include "devicelink/QVServer.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"

using namespace devicelink;

namespace {

const std::string PC = "192.168.1.5";
const std::string Senders[] = {"192.168.1.20", "192.168.1.21", "10.0.0.30", PC};

struct TWorld {
    // The network outlives the loop: sends still posted at the end hold sockets of it.
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{PC, "255.255.255.0"}}}}};
    platform::testing::TVirtualLoop Loop;
    // For the whole run, never finalised: the devices' workers would outlive nothing else.
    apps::TModuleSet* Modules = nullptr;
    TWorld() {
        Net.Addresses = {PC};
        Modules = new apps::TModuleSet(apps::parts::DeviceStack<apps::parts::dpLegacyDiscovery>());
        devices::QVServer()->SetActive(true);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Never destroyed: the device server's own statics go at exit, still holding sockets of it.
    static TWorld& world = *new TWorld;
    size_t at = 0;
    while (at + 2 <= Size) {
        const uint8_t how = Data[at];
        const size_t length = std::min<size_t>(Data[at + 1] + ((how & 0x80) ? 256u : 0u), Size - at - 2);
        const std::vector<uint8_t> datagram(Data + at + 2, Data + at + 2 + length);
        at += 2 + length;
        const std::string& from = Senders[how & 3];
        auto* server = TarvexServer();
        uint16_t port = DevicePort;
        if ((how & 4) && server->DevicesCount() > 0)
            if (auto* eth = dynamic_cast<TQVEthernetDevice*>(server->getDevice(how >> 3 & 7).get()))
                port = eth->LocalPort();
        world.Net.DeliverTo(PC, port, datagram, from, DevicePort);
        world.Loop.Advance(2);
    }
    world.Loop.Advance(2 * TTarvexServer::MaxWaitingReplies);
    auto* server = TarvexServer();
    if (server->DevicesCount() > TTarvexServer::MaxDevices) __builtin_trap();
    if (server->WaitingReplies() > TTarvexServer::MaxWaitingReplies) __builtin_trap();
    return 0;
}
