// Art-Net nodes found by themselves: ArtPoll every 3 s on each local IPv4 network, our own
// ArtPollReply to every controller that polls us, and each output port of a node that answers as
// an output of the registry (ArtDmx unicast to the node at the port's address). A node that misses
// three polls in a row leaves with its outputs.
#pragma once

#include "foundation/EntryPoint.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dmx/DMX.ArtNet.Poll.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/Intf.DMX.h"
#include "platform/Loop.h"
#include "platform/Udp.h"

namespace dmx {

inline constexpr int ArtPollIntervalMs = 3000;
inline constexpr int ArtNodeMissedPolls = 3;
inline constexpr size_t ArtMaxNodes = 256;

// What our own ArtPollReply says of this program.
struct TArtNetIdentity {
    std::string ShortName = "Lumacue";
    std::string LongName = "Lumacue DMX512 controller";
};
void SetArtNetIdentity(const TArtNetIdentity& AIdentity);

class TArtNetNodes {
public:
    TArtNetNodes();
    // The nodes' outputs leave the registry.
    ~TArtNetNodes();
    TArtNetNodes(const TArtNetNodes&) = delete;
    TArtNetNodes& operator=(const TArtNetNodes&) = delete;

    // Polls at once and then every 3 s. While the Art-Net port cannot be opened (another program
    // holds it) each poll tries again, without a word.
    void Start();
    void Stop();
    // One poll: the nodes that missed the last three leave, then ArtPoll goes to the directed
    // broadcast address of every local network.
    void Poll();

    // (address, bind index) of each node known, in that order.
    std::vector<std::pair<std::string, uint8_t>> Nodes() const;

private:
    struct TPortOutput {
        uint16_t PortAddress;
        IPtr<IDMXNamedInterfaceDelegate> Output;
    };
    struct TNode {
        std::shared_ptr<TArtPollReply> Reply; // the last one: the outputs show it
        bool Heard = true;                    // since the last poll
        int Missed = 0;
        std::vector<TPortOutput> Outputs;
    };
    struct TNetwork {
        uint32_t Address, Mask;
    };

    void Receive(const platform::TUdpDatagram& ADatagram);
    void Answer(const std::string& AController, uint32_t AFrom);
    void Heard(const std::string& AFrom, const TArtPollReply& AReply);
    void ReadNetworks();
    bool OwnAddress(uint32_t A) const;
    const TNetwork* NetworkOf(uint32_t A) const;

    platform::TTimer FTimer{ArtPollIntervalMs};
    std::shared_ptr<TArtNetPort> FPort;
    size_t FListening = 0;
    std::vector<TNetwork> FNetworks;
    std::map<std::pair<std::string, uint8_t>, TNode> FNodes;
    // Replies we sent, per controller and in all, since the last poll: a flood of forged polls
    // must not turn this program into an amplifier.
    std::map<uint32_t, int64_t> FAnswered;
    int FAnswers = 0;
};

// The program's discovery, made by the first start and gone with the stop (set by
// InstallArtNetDiscovery; unset, nothing is discovered).
extern foundation::TEntryPoint<void()> StartArtNetDiscovery;
extern foundation::TEntryPoint<void()> StopArtNetDiscovery;
TArtNetNodes* ArtNetDiscovery();

void InstallArtNetDiscovery();
// Stops discovery (the nodes' outputs leave the registry) and unsets the entry points.
void FinalizeArtNetDiscovery();

} // namespace dmx
