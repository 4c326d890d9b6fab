#include "devicelink/QVEthernetDevice.h"

#include <mutex>

#include "devicelink/funcionesRed.h"
#include "platform/Loop.h"

namespace devicelink {

namespace {

constexpr uint16_t cmdSetIP = 1;

std::mutex gOwnLock;
std::set<std::string>& OwnSet() {
    static std::set<std::string> own;
    return own;
}

} // namespace

void SetOwnAddresses(std::set<std::string> AAddresses) {
    std::lock_guard g(gOwnLock);
    OwnSet() = std::move(AAddresses);
}

bool IsOwnAddress(const std::string& AAddress) {
    std::lock_guard g(gOwnLock);
    return OwnSet().count(AAddress) > 0;
}

TQVEthernetDevice::TQVEthernetDevice(std::string APhysicalAddr) : TQVDevice(std::move(APhysicalAddr)) {
    try {
        auto socket = platform::NewUdpSocket();
        socket->SetBroadcast(false);
        socket->OnReceive = [this](const platform::TUdpDatagram& d) { Received(d); };
        socket->Bind("0.0.0.0", 0);
        FLink->Socket = std::move(socket);
    } catch (...) {
        // A device without a socket hears and says nothing; discovery still lists it.
    }
}

TQVEthernetDevice::~TQVEthernetDevice() {
    StopWorkers();
    // The socket closes with the last send still on its way.
    if (FLink->Socket) FLink->Socket->OnReceive = nullptr;
}

uint16_t TQVEthernetDevice::LocalPort() const {
    return FLink->Socket ? FLink->Socket->LocalPort() : 0;
}

void TQVEthernetDevice::SetIPAddr(const std::string& AAddress) {
    fIPAddr = AAddress;
    FLink->Address = AAddress;
}

void TQVEthernetDevice::TransmitBytes(const TBytes& ABytes) {
    platform::Post([link = FLink, ABytes] { Send(*link, ABytes); });
}

void TQVEthernetDevice::Send(TLink& ALink, const TBytes& ABytes) {
    if (!ALink.Socket || !ALink.Socket->IsOpen() || ALink.Address.empty()) return;
    try {
        ALink.Socket->SendTo(ALink.Address, DevicePort, ABytes.data(), ABytes.size());
    } catch (...) {
        // Lost like any datagram: the link repeats what the controller must acknowledge.
    }
}

void TQVEthernetDevice::Received(const platform::TUdpDatagram& ADatagram) {
    // Only the controller speaks for itself: anyone else could feed the link packets.
    if (ADatagram.FromAddress != fIPAddr || IsOwnAddress(ADatagram.FromAddress)) return;
    RecibeDatos(ADatagram.Data);
}

void TQVEthernetDevice::UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover,
                                           const std::string& ALogicalAddr) {
    TQVDevice::UpdateFromDiscover(ADiscover, ALogicalAddr);
    fSubnetMask = LongWordToIPStr(ADiscover.SubnetMask);
    if (fIPAddr != ALogicalAddr) SetIPAddr(ALogicalAddr);
}

TIPPair TQVEthernetDevice::GetEthernetAddr() const {
    TIPPair p;
    p.IP = fIPAddr;
    p.SubnetMask = fSubnetMask;
    p.IsEnabled = true;
    return p;
}

bool TQVEthernetDevice::SetEthernetAddr(const TIPPair& AIPPair) {
    uint32_t ip = 0, mask = 0;
    if (!IPStrToLongWord(AIPPair.IP, ip) || !IPStrToLongWord(AIPPair.SubnetMask, mask)) return false;
    if (!fConnected.load() || NotUpdated() != 0) return false;
    IPtr<foundation::IInterface> keep(Identity());
    pkt_cambiarInfoRed p;
    p.IP = ip;
    p.SubnetMask = mask;
    enviaPkt(p, cmdSetIP);
    // Sent to the address the controller has now; the new one is its address once it took it.
    // The link ends the wait itself: it gives up on a packet never acknowledged.
    while (TxQueueCount() != 0 && fConnected.load())
        platform::HandleMessage();
    // Never acknowledged: the link is lost, and the controller most likely kept its address.
    if (!fConnected.load()) return false;
    SetIPAddr(LongWordToIPStr(ip));
    fSubnetMask = LongWordToIPStr(mask);
    Disconnect();
    return true;
}

void TQVEthernetDevice::setIPPair(int32_t Index, const TIPPair& AIPPair) {
    if (Index > 0) SetEthernetAddr(AIPPair);
}

std::string TQVEthernetDevice::GetCustomInfo(const std::string& ASeparator) {
    std::string text;
    if (!fIPAddr.empty()) text += "IP Addr: " + fIPAddr + ASeparator;
    if (!fSubnetMask.empty()) text += "Subnet Mask: " + fSubnetMask + ASeparator;
    return text + "MAC Addr: " + fPhysicalAddr;
}

} // namespace devicelink
