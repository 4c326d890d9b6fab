#include "devices/QV.ManualDevices.h"

#include <algorithm>
#include <vector>

#include "devices/DNSSD.Services.h"
#include "devices/QV.Media.h"
#include "foundation/Exceptions.h"
#include "osc/Intf.OSC.h"

namespace devices {

namespace {

struct TManualDevice {
    std::string Address;
    std::string SerialNumber; // its "hard_addr": how the server finds it again
};

std::vector<TManualDevice> gManual;
const int gWatcher = 0; // the owner of the registry listener

// The address a listed device is spoken to at: its Ethernet transport's destination, else the
// address its last report gave.
std::string AddressOf(IDevice* ADevice) {
    if (auto intf = ADevice->getHwIntfByMedia("Ethernet"))
        if (auto udp = foundation::Supports<osc::IOSCServer_UDP>(intf->GetOSCServer()))
            if (const auto ip = udp->GetIPAddr(); !ip.empty() && ip != "0.0.0.0") return ip;
    return ADevice->getStringsValue("service_ip");
}

// Whether the Ethernet medium makes a device of this report: one that carries its hardware
// address and a type a model is registered for.
bool MakesADevice(const TDNSService& AService) {
    if (AService.ServiceType() != "_osc._udp" || AService.getStringValue("hard_addr").empty()) return false;
    TQVDeviceType code = 0;
    TDevInfo info;
    return ParseDevType(AService.getStringValue("devtype"), code) && GetDeviceTypeInfo &&
           GetDeviceTypeInfo(code, info);
}

void ServiceChanged(TServiceAction AAction, TDNSService& AService) {
    if (AAction == saRemoved || AService.IP().empty() || !QVServer) return;
    // A device added by address gives way only to one that takes its place.
    if (!MakesADevice(AService)) return;
    IPtr<IQV_Server> server = QVServer();
    if (!server) return;
    // Copied: removing a device may run the loop in place, and another report may change the list.
    const auto manual = gManual;
    for (const auto& m : manual) {
        if (m.Address != AService.IP()) continue;
        std::erase_if(gManual, [&](const TManualDevice& d) { return d.SerialNumber == m.SerialNumber; });
        if (auto device = server->getDevicesSN(m.SerialNumber)) server->RemoveDevice(device.get());
    }
}

} // namespace

TStringsData ManualDeviceStrings(TQVDeviceType ADevType, const std::string& ATypeName,
                                 const std::string& AAddress, uint16_t APort) {
    const std::string port = std::to_string(APort);
    return {{"devtype", std::to_string(ADevType)},
            {"hard_addr", AAddress + ":" + port},
            {"name", ATypeName + " " + AAddress},
            {"ip0", AAddress + "|255.255.255.255|1"},
            {"service_port", port},
            {"service_ip", AAddress}};
}

IPtr<IDevice> AddDeviceByAddress(TQVDeviceType ADevType, const std::string& AAddress, uint16_t APort) {
    IPtr<IQV_Server> server = QVServer ? QVServer() : nullptr;
    TDevInfo info;
    if (!server || !CreateDeviceOfType || !GetDeviceTypeInfo || !GetDeviceTypeInfo(ADevType, info))
        throw foundation::Exception("No device model is known for type " + std::to_string(ADevType) + ".");
    for (int32_t i = 0; i < server->GetDevicesCount(); ++i)
        if (auto listed = server->getDevices(i); listed && AddressOf(listed.get()) == AAddress)
            throw foundation::Exception("The device \"" + listed->GetName() + "\" already uses the address " +
                                        AAddress + ".");

    IPtr<IDevice> device;
    CreateDeviceOfType(ADevType, device);
    if (!device)
        throw foundation::Exception("No device model is known for type " + std::to_string(ADevType) + ".");
    // As the Ethernet medium applies a report.
    const auto strings = ManualDeviceStrings(ADevType, info.Name, AAddress, APort);
    const std::string serial = strings[1].Value;
    auto intf = device->getHwIntfByMedia("Ethernet");
    if (intf) {
        intf->SetHardwareAddress(serial);
        intf->InitFromNetwork(strings);
    }
    device->RefreshFromNetwork(strings);
    if (intf) {
        intf->SetReceivedStrings(true);
        // An address outside this computer's networks (a routed one) leaves the transport without
        // a destination under the reachability rules; the user named it, so it is used.
        if (auto udp = foundation::Supports<osc::IOSCServer_UDP>(intf->GetOSCServer()))
            if (udp->GetFPort() == 0 || udp->GetIPAddr().empty() || udp->GetIPAddr() == "0.0.0.0")
                udp->SetUDP(udp->GetLPort(), APort, AAddress);
    }
    server->AddDevice(device.get());
    gManual.push_back({AAddress, serial});
    return device;
}

void WatchManualDevices() {
    TDNSServices::AddNotifyServiceChange(&gWatcher, ServiceChanged);
}

void ForgetManualDevices() {
    TDNSServices::RemoveNotifyServiceChange(&gWatcher);
    gManual.clear();
}

} // namespace devices
