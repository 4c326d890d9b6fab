// Devices on Ethernet: found by DNS-SD announcements of "_osc._udp", reached over OSC on UDP at
// the address their announcement and their two IP configurations say.
#pragma once

#include <array>

#include "devices/DNSSD.Services.h"
#include "devices/QV.Media.h"

namespace devices {

// What the Ethernet medium keeps about a device beside its interface: where it was announced.
class TEtherUserData : public TMediaUserData {
public:
    TEtherUserData(std::string AInstance, int32_t AIntf) : Instance(std::move(AInstance)), Intf(AIntf) {}
    std::string Instance; // the DNS-SD instance name
    int32_t Intf = 0;     // the network interface index
};

// The OSC method that gives a device one of its IP configurations.
namespace oscfp {
extern const osc::TOSCMethodFootprint SetNetInfo;
}

class TQVIntf_Ethernet : public TQVIntf, public virtual IQV_Media_Intf_Ethernet {
public:
    explicit TQVIntf_Ethernet(IDevice* ADevOwner);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    IPtr<IQV_Media> Media() override;
    bool CanReachDevice() override;
    bool IsActive() override;

    // IQV_Media_Intf_Ethernet
    int32_t GetIPPairCount() override { return int32_t(FIPPairs.size()); }
    TIPPair getIPPair(int32_t Index) override;
    // Slot 0 takes only the enabled flag, slot 1 the whole pair; the pair then goes to the
    // device as "/osc/setNetInfo".
    void setIPPair(int32_t Index, const TIPPair& AIPPair) override;
    uint16_t GetLocalPort() override;
    uint16_t GetForeignPort() override;
    void SetLocalPort(uint16_t Value) override;
    TIPPair IPPairUsed() override;

protected:
    // "service_port", "service_ip", "ip0", "ip1", "hard_addr"; then aims the transport. Malformed
    // strings end it quietly, keeping what was taken before them.
    void ApplyStrings(const TStringsData& AStringsData) override;

private:
    void ApplyStringsOrRaise(const TStringsData& AStringsData);
    void StorePair(size_t ASlot, const TIPPair& APair);
    std::array<TIPPair, 2> FIPPairs;
};

// The medium: turns the DNS-SD registry's reports into devices of the server.
class TQVMediaEthernet : public foundation::TIaAObject, public virtual IQV_Media {
public:
    TQVMediaEthernet();
    ~TQVMediaEthernet() override;

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    std::string GetName() override { return "Ethernet"; }
    void SendDiscover() override;
    TGUID MediaIntf() override { return IQV_Media_Intf_Ethernet::IID; }
    std::string HardwareAddressTypeName() override { return "MAC Address"; }

    // The registry's listener; tests call it with services of their own.
    void ServiceChanged(TServiceAction AAction, const TDNSService& AService);

    // The one medium, while it exists.
    static TQVMediaEthernet* Current();

protected:
    // Registers the medium with the server (and its listener) once it can be counted.
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

private:
    void Listen();
    void Apply(IDevice* ADevice, const std::string& AHardAddr, const TStringsData& AStrings);
};

} // namespace devices
