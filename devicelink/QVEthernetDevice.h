// The Ethernet transport of an older controller's link: the device object owns a UDP socket of
// its own, sends the link's datagrams to the controller's address, port 1000, and feeds back what
// the controller answers from that address. Also the controller's network settings.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "devicelink/QVDevice.h"
#include "platform/Udp.h"

namespace devicelink {

using devices::TIPPair;

inline constexpr uint16_t DevicePort = 1000;

// The machine's own addresses as discovery last read them: datagrams from them are our own.
void SetOwnAddresses(std::set<std::string> AAddresses);
bool IsOwnAddress(const std::string& AAddress);

class TQVEthernetDevice : public TQVDevice {
public:
    bool CanReachDevice() override { return true; }
    std::string getMedia() override { return "Ethernet"; }
    void UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const std::string& ALogicalAddr) override;
    std::string GetCustomInfo(const std::string& ASeparator) override;

    // The controller's address and mask.
    TIPPair GetEthernetAddr() const;
    // Readdresses the controller: the new pair goes over the open link to the address it has now,
    // and is taken as its address once the controller acknowledged it; then the link closes.
    // False when the link gave up on it, and (nothing sent) when either text is not an address,
    // the link is not open or the device's firmware takes no settings.
    bool SetEthernetAddr(const TIPPair& AIPPair);
    int32_t IPPairCount() const { return 1; }
    TIPPair getIPPair(int32_t) const { return GetEthernetAddr(); }
    // Index 0 is the controller's own slot and is left alone.
    void setIPPair(int32_t Index, const TIPPair& AIPPair);

    const std::string& IPAddr() const { return fIPAddr; }
    // The port the device's socket got, 0 when it has none.
    uint16_t LocalPort() const;

protected:
    explicit TQVEthernetDevice(std::string APhysicalAddr);
    ~TQVEthernetDevice() override;
    // Transmit worker: hands the datagram to the main thread, where the socket and the address live.
    void TransmitBytes(const TBytes& ABytes) override;

private:
    void Received(const platform::TUdpDatagram& ADatagram);

    // The socket and the address datagrams go to, both main-thread only. Shared with the sends
    // the worker posted, so that the last datagram of a device (the Reset that ends its update)
    // still leaves when the device object has gone meanwhile.
    struct TLink {
        std::unique_ptr<platform::IUdpSocket> Socket;
        std::string Address;
    };
    static void Send(TLink& ALink, const TBytes& ABytes);
    void SetIPAddr(const std::string& AAddress);

    std::string fIPAddr;
    std::string fSubnetMask;
    const std::shared_ptr<TLink> FLink = std::make_shared<TLink>();
};

} // namespace devicelink
