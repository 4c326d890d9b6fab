// The device stack as the programs install it, for tests, benchmarks and fuzz targets: messages,
// OSC methods and servers, the adapters' information, the device types, the device server and its
// media, and the parts a caller asks for. The parts are a template argument, so that a target links
// only the libraries of the parts it names.
//
// Installing: the core, then the output registry and its delegates, the USB layer under the server,
// the instance tree and the PX-series types last (they register device types). Finalising goes the
// other way round: the server and its devices first, while the USB layer, the OSC sockets and the
// output registry still live; the output registry last.
#pragma once

#include "devicelink/IPInfo.h"
#include "usb/D2XXUnit.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "usb/System.USB.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX10.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"

namespace testsupport {

enum TDeviceStackPart : unsigned {
    dsDMXOutputs = 1u << 0,    // the output registry and its interfaces; finalised last
    dsArtNetOutputs = 1u << 1, // Art-Net nodes as outputs
    dsOSCOutputs = 1u << 2,    // OSC controllers as outputs
    dsUSB = 1u << 3,           // the USB layer
    dsD2XX = 1u << 4,          // with dsUSB: the D2XX bridges (a fake library is installed first)
    dsLightDevices = 1u << 5,  // the instance tree and the PX-series types
    dsPX10 = 1u << 6,          // with dsUSB and dsLightDevices: the PX-10's USB listener
    // Discovery as the devices window leaves it: the server switched off, the controllers added
    // by address forgotten and the DNS-SD registry gone, before the server goes.
    dsWindowDiscovery = 1u << 7,
    // The DNS-SD registry the caller made goes right after the server.
    dsRegistry = 1u << 8,
};

// The outputs and the PX-series models, as the console has them.
constexpr unsigned dsOutputsAndModels = dsDMXOutputs | dsArtNetOutputs | dsOSCOutputs | dsLightDevices;

template <unsigned Parts> void InstallDeviceStack() {
    foundation::InstallMsgServer();
    osc::InstallOSCMethods();
    osc::InstallOSCServerList();
    osc::InstallOSCServers();
    devicelink::InstallIPInfo();
    if constexpr ((Parts & dsDMXOutputs) != 0) {
        dmx::InstallDMXInterfaces();
        dmx::InstallDMXOutput();
    }
    if constexpr ((Parts & dsArtNetOutputs) != 0) dmx::InstallDMXArtNet();
    if constexpr ((Parts & dsOSCOutputs) != 0) dmx::InstallDMXOSC();
    devices::InstallDevices(); // empties the type registry: before any type is registered
    if constexpr ((Parts & dsUSB) != 0) devices::InstallUSB();
    if constexpr ((Parts & dsD2XX) != 0) devices::InstallD2XX(); // registers its class with the USB layer
    devices::InstallQVServer();
    devices::InstallMedia();
    if constexpr ((Parts & dsLightDevices) != 0) {
        instances::InstallInstances();
        lightdevices::InstallLightDevices();
    }
    if constexpr ((Parts & dsPX10) != 0) lightdevices::InstallPX10();
}

template <unsigned Parts> void FinalizeDeviceStack() {
    if constexpr ((Parts & dsWindowDiscovery) != 0) {
        if (auto* server = devices::QVServer()) server->SetActive(false);
        devices::ForgetManualDevices();
        devices::TDNSServices::DestroyClass();
    }
    devices::FinalizeQVServer();
    if constexpr ((Parts & dsRegistry) != 0) devices::TDNSServices::DestroyClass();
    // The USB layer tells its listeners that their devices go: the PX-10's leaves before.
    if constexpr ((Parts & dsPX10) != 0) lightdevices::FinalizePX10();
    if constexpr ((Parts & dsUSB) != 0) devices::FinalizeUSB();
    if constexpr ((Parts & dsD2XX) != 0) devices::FinalizeD2XX();
    osc::FinalizeOSCServers();
    osc::FinalizeOSCServerList();
    devices::FinalizeDevices();
    devicelink::FinalizeIPInfo();
    if constexpr ((Parts & dsDMXOutputs) != 0) dmx::FinalizeDMXOutput();
}

// Installed while it lives. A fixture that sets up around it (error handlers before, checks after
// finalising) holds it in a std::optional, emplaced and reset where the order asks.
template <unsigned Parts = 0> class TDeviceStack {
public:
    TDeviceStack() { InstallDeviceStack<Parts>(); }
    ~TDeviceStack() { FinalizeDeviceStack<Parts>(); }
    TDeviceStack(const TDeviceStack&) = delete;
    TDeviceStack& operator=(const TDeviceStack&) = delete;
};

} // namespace testsupport
