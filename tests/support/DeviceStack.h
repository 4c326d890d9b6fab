// The device stack as the programs start it (apps::parts::DeviceStack), for tests, benchmarks and
// fuzz targets: messages, OSC methods and servers, the adapters' information, the device types, the
// device server and its media, and the parts a caller asks for. The parts are a template argument,
// so that a target links only the libraries of the parts it names.
#pragma once

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"

namespace testsupport {

enum TDeviceStackPart : unsigned {
    dsDMXOutputs = apps::parts::dpDMXOutputs,
    dsArtNetOutputs = apps::parts::dpArtNetOutputs,
    dsOSCOutputs = apps::parts::dpOSCOutputs,
    dsUSB = apps::parts::dpUSB,
    dsD2XX = apps::parts::dpD2XX, // with dsUSB (a fake library is installed first)
    dsLightDevices = apps::parts::dpLightDevices,
    dsPX10 = apps::parts::dpPX10, // with dsUSB and dsLightDevices
    // Discovery as the devices window leaves it: the server switched off, the controllers added
    // by address forgotten and the DNS-SD registry gone, before the server goes.
    dsWindowDiscovery = apps::parts::dpStopDiscovery,
    // The DNS-SD registry the caller made goes right after the server.
    dsRegistry = apps::parts::dpDNSSDRegistry,
    // The older controllers' discovery, started by the device server's start hook.
    dsLegacyDiscovery = apps::parts::dpLegacyDiscovery,
};

// The outputs and the PX-series models, as the console has them.
constexpr unsigned dsOutputsAndModels = dsDMXOutputs | dsArtNetOutputs | dsOSCOutputs | dsLightDevices;

// Installed while it lives. A fixture that sets up around it (error handlers before, checks after
// finalising) holds it in a std::optional, emplaced and reset where the order asks.
template <unsigned Parts = 0> class TDeviceStack {
public:
    TDeviceStack() : FModules(apps::parts::DeviceStack<Parts>()) {}
    TDeviceStack(const TDeviceStack&) = delete;
    TDeviceStack& operator=(const TDeviceStack&) = delete;

private:
    apps::TModuleSet FModules;
};

} // namespace testsupport
