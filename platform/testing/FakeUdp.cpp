/*
 * Fakes UDP in memory. TFakeUdpNetwork installs the socket, address-list and resolve hooks through
 * the file-level gNet, and each TFakeUdpSocket sits in its FSockets for its lifetime under a
 * unique id. Bind, JoinGroup and Close set the state that BoundTo and DeliverTo route by. SendTo
 * records each datagram in Sent, calls OnSend, and for multicast with loopback posts a DeliverTo
 * to the loop.
 */
#include "platform/testing/FakeUdp.h"

#include <algorithm>
#include <cerrno>

#include "foundation/Exceptions.h"
#include "foundation/IPv4.h"
#include "platform/Loop.h"

namespace platform::testing {

namespace {
TFakeUdpNetwork* gNet = nullptr;
std::unique_ptr<IUdpSocket> NewFakeSocket() {
    return std::make_unique<TFakeUdpSocket>(*gNet);
}
std::vector<std::string> FakeAddresses() {
    return gNet->Addresses;
}
bool IsDotted(const std::string& Text) {
    return foundation::ParseIPv4(Text).has_value();
}
void CheckDotted(const std::string& Text) {
    if (!IsDotted(Text)) throw foundation::Exception("Invalid IPv4 address \"" + Text + "\"");
}
std::string FakeResolve(const std::string& Host) {
    // Dotted text resolves to itself without consulting Hosts; any other name must be in Hosts or
    // resolving raises.
    if (IsDotted(Host)) return Host;
    auto it = gNet->Hosts.find(Host);
    if (it == gNet->Hosts.end()) throw foundation::Exception("Cannot resolve \"" + Host + "\"");
    return it->second;
}
} // namespace

TFakeUdpNetwork::TFakeUdpNetwork() {
    gNet = this;
    NewUdpSocket = NewFakeSocket;
    LocalIPv4Addresses = FakeAddresses;
    ResolveIPv4 = FakeResolve;
}

TFakeUdpNetwork::~TFakeUdpNetwork() {
    gNet = nullptr;
    NewUdpSocket = nullptr;
    LocalIPv4Addresses = nullptr;
    ResolveIPv4 = nullptr;
}

std::vector<TFakeUdpSocket*> TFakeUdpNetwork::BoundTo(uint16_t Port) const {
    std::vector<TFakeUdpSocket*> result;
    for (TFakeUdpSocket* s : FSockets)
        if (s->IsOpen() && s->LocalPort() == Port) result.push_back(s);
    return result;
}

int TFakeUdpNetwork::Deliver(uint16_t Port, const std::vector<uint8_t>& Data, const std::string& From) {
    int reached = 0;
    for (TFakeUdpSocket* s : BoundTo(Port)) {
        if (!s->OnReceive) continue;
        // Unlike DeliverTo, this ignores bound addresses and groups and always reports source port
        // 6454.
        TUdpDatagram d{From, 6454, Data};
        s->OnReceive(d);
        ++reached;
    }
    return reached;
}

int TFakeUdpNetwork::DeliverTo(const std::string& ToAddress, uint16_t Port, const std::vector<uint8_t>& Data,
                               const std::string& From, uint16_t FromPort, const std::string& Via) {
    std::vector<TFakeUdpSocket*> targets;
    if (foundation::IsMulticastIPv4(ToAddress)) {
        for (TFakeUdpSocket* s : BoundTo(Port))
            if ((s->BoundAddress() == "0.0.0.0" || s->BoundAddress() == ToAddress) &&
                s->Joined(ToAddress, Via))
                targets.push_back(s);
    } else {
        for (TFakeUdpSocket* s : BoundTo(Port))
            if (s->BoundAddress() == ToAddress) targets.push_back(s);
        if (targets.empty())
            for (TFakeUdpSocket* s : BoundTo(Port))
                if (s->BoundAddress() == "0.0.0.0") targets.push_back(s);
    }
    // A receiver may close or free other sockets: each is looked up again before it gets its copy.
    std::vector<uint64_t> ids;
    // Ids only grow, so a socket freed and replaced by a new one at the same address is not
    // mistaken for it.
    for (TFakeUdpSocket* s : targets)
        ids.push_back(s->FId);
    int reached = 0;
    for (uint64_t id : ids) {
        auto it =
            std::find_if(FSockets.begin(), FSockets.end(), [&](TFakeUdpSocket* s) { return s->FId == id; });
        if (it == FSockets.end() || !(*it)->IsOpen() || !(*it)->OnReceive) continue;
        TUdpDatagram d{From, FromPort, Data};
        (*it)->OnReceive(d);
        ++reached;
    }
    return reached;
}

TFakeUdpSocket::TFakeUdpSocket(TFakeUdpNetwork& Net) : FNet(Net), FId(++Net.FNextId) {
    FNet.FSockets.push_back(this);
}

TFakeUdpSocket::~TFakeUdpSocket() {
    std::erase(FNet.FSockets, this);
}

void TFakeUdpSocket::Bind(const std::string& Address, uint16_t Port) {
    // Closed first, so a failed bind leaves the socket closed, and the socket's own old binding
    // never counts as a conflict.
    FOpen = false;
    FGroups.clear();
    CheckDotted(Address);
    const auto inUse = [&] {
        // PortsInUse is checked first, so even port 0 can be made to fail; otherwise port 0 never
        // conflicts.
        if (FNet.PortsInUse.count(Port)) return true;
        if (Port == 0) return false;
        for (TFakeUdpSocket* s : FNet.BoundTo(Port))
            if ((s->FAddress == Address || s->FAddress == "0.0.0.0" || Address == "0.0.0.0") &&
                !(s->FReuse && FReuse))
                return true;
        return false;
    };
    if (inUse()) throw foundation::EOSError("bind " + Address + ":" + std::to_string(Port), EADDRINUSE);
    FAddress = Address;
    // Port 0 takes 40000 plus the count of earlier successful binds: after 3 binds it gets 40003.
    FPort = Port ? Port : uint16_t(40000 + FNet.BindCount);
    FOpen = true;
    ++FNet.BindCount;
}

void TFakeUdpSocket::Close() {
    FOpen = false;
    // Address and port are kept, but LocalPort reports 0 and no delivery reaches the socket until
    // it binds again.
    FGroups.clear();
}

void TFakeUdpSocket::SendTo(const std::string& Address, uint16_t Port, const uint8_t* Data, size_t Size) {
    CheckDotted(Address);
    if (!FOpen) throw foundation::Exception("Socket is not open");
    if (FNet.FailSends)
        throw foundation::EOSError("sendto " + Address + ":" + std::to_string(Port), ENETUNREACH);
    std::vector<uint8_t> bytes(Data, Data + Size);
    FNet.Sent.push_back({FPort, Address, Port, bytes, FAddress});
    if (FNet.OnSend) {
        // Copied because the handler may push to Sent and reallocate it, which would leave a
        // reference to back() dangling.
        const auto sent = FNet.Sent.back(); // the handler may send and grow the list
        FNet.OnSend(sent);
    }
    if (FLoop && foundation::IsMulticastIPv4(Address)) {
        const std::string from = FMulticastIf.empty() ? FAddress : FMulticastIf;
        TFakeUdpNetwork* net = &FNet;
        const uint16_t fromPort = FPort;
        platform::Post([net, Address, Port, bytes, from, fromPort] {
            // The post may run after this network was destroyed or replaced; the check then drops
            // the delivery. No Via is passed, so members on any interface receive it, this socket
            // too if it joined.
            if (gNet == net) net->DeliverTo(Address, Port, bytes, from, fromPort);
        });
    }
}

void TFakeUdpSocket::JoinGroup(const std::string& Group, const std::string& LocalAddress) {
    CheckDotted(Group);
    if (!FOpen) throw foundation::Exception("Socket is not open");
    if (!foundation::IsMulticastIPv4(Group)) throw foundation::EOSError("join " + Group, EINVAL);
    // The same group may be joined on different local addresses; repeating a pair raises
    // EADDRINUSE.
    if (!FGroups.insert({Group, LocalAddress}).second)
        throw foundation::EOSError("join " + Group, EADDRINUSE);
}

void TFakeUdpSocket::LeaveGroup(const std::string& Group, const std::string& LocalAddress) {
    if (!FOpen) throw foundation::Exception("Socket is not open");
    // Leaving a pair never joined raises EADDRNOTAVAIL; unlike JoinGroup, the group text is not
    // checked.
    if (!FGroups.erase({Group, LocalAddress})) throw foundation::EOSError("leave " + Group, EADDRNOTAVAIL);
}

bool TFakeUdpSocket::Joined(const std::string& Group, const std::string& Via) const {
    for (const auto& [g, local] : FGroups)
        if (g == Group && (Via.empty() || local == Via)) return true;
    return false;
}

} // namespace platform::testing
