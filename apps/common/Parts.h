// The parts a program names, one function each (header-only: a target links only the libraries of
// the parts it calls), and the device stack that the programs, tests, benchmarks and fuzz targets
// share. Backends (the POSIX sockets, udev, libftdi, or a test's fakes) set entry points only and
// come before the parts that use them.
#pragma once

#include "apps/common/Modules.h"
#include "devicelink/IPInfo.h"
#include "devicelink/QVServer.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.ArtNet.Nodes.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMX.Delegate.USBEntek.h"
#include "dmx/DMX.Delegate.sACN.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "foundation/XML.Impl.h"
#include "foundation/XML.Persist.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX10.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "scheduler/Events.Media.h"
#include "scheduler/EventsLauncher.h"
#include "scheduler/FileExecuteService.h"
#include "usb/D2XXUnit.h"
#include "usb/System.USB.h"
#include "usb/USB.Watcher.h"

namespace apps::parts {

// foundation
inline TModule MsgServer() {
    return {"MsgServer", foundation::InstallMsgServer, nullptr};
}
inline TModule XMLNodes() {
    return {"XMLNodes", foundation::InstallXMLNodes, nullptr};
}
inline TModule XMLPersist() {
    return {"XMLPersist", foundation::InstallXMLPersist, foundation::FinalizeXMLPersist};
}

// osc
inline TModule OSCMethods() {
    return {"OSCMethods", osc::InstallOSCMethods, nullptr};
}
inline TModule OSCServerList() {
    return {"OSCServerList", osc::InstallOSCServerList, osc::FinalizeOSCServerList};
}
// The sockets close here, so the loop their listeners post to must outlive the set.
inline TModule OSCServers() {
    return {"OSCServers", osc::InstallOSCServers, osc::FinalizeOSCServers};
}

// dmx: the output registry goes last of all, after every output has left it.
inline TModule DMXOutputs() {
    return {"DMXOutputs",
            [] {
                dmx::InstallDMXInterfaces();
                dmx::InstallDMXOutput();
            },
            dmx::FinalizeDMXOutput};
}
inline TModule ArtNetOutputs() {
    return {"ArtNetOutputs", dmx::InstallDMXArtNet, nullptr};
}
// Art-Net nodes found by ArtPoll; the devices window starts it, and its nodes' outputs leave here.
inline TModule ArtNetDiscovery() {
    return {"ArtNetDiscovery", dmx::InstallArtNetDiscovery, dmx::FinalizeArtNetDiscovery};
}
inline TModule sACNOutputs() {
    return {"sACNOutputs", dmx::InstallDMXsACN, nullptr};
}
inline TModule OSCOutputs() {
    return {"OSCOutputs", dmx::InstallDMXOSC, nullptr};
}
inline TModule USBEntekOutputs() {
    return {"USBEntekOutputs", dmx::InstallDMXUSBEntekDelegate, nullptr};
}
// The active output lets go while its socket is still open: a controller is told to stop
// reporting to us instead of keeping a listener that has gone. Nothing to install.
inline TModule ReleaseActiveOutput() {
    return {"ReleaseActiveOutput", nullptr, [] {
                if (auto* output = dmx::DMXOutput()) output->SetActiveDMXInterface(nullptr);
            }};
}

// devicelink
inline TModule IPInfo() {
    return {"IPInfo", devicelink::InstallIPInfo, devicelink::FinalizeIPInfo};
}

// The older controllers: their device classes, and the device server's start hook that starts
// their discovery whenever discovery is switched on.
inline TModule LegacyDiscovery() {
    return {"LegacyDiscovery", devicelink::InstallLegacyDiscovery, devicelink::FinalizeLegacyDiscovery};
}

// devices. The type registry is emptied when installed: before any type is registered.
inline TModule DeviceTypes() {
    return {"DeviceTypes", devices::InstallDevices, devices::FinalizeDevices};
}
// The D2XX library is released only after the USB layer let its devices go, but its class is
// registered after the USB layer was installed (which forgets the classes): two parts, the
// release before USB and the install after it.
inline TModule D2XXRelease() {
    return {"D2XXRelease", nullptr, devices::FinalizeD2XX};
}
inline TModule USB() {
    return {"USB", devices::InstallUSB, devices::FinalizeUSB};
}
inline TModule D2XX() {
    return {"D2XX", devices::InstallD2XX, nullptr};
}
// Plugged-in adapters become outputs; what a listener raises at the first scan is shown like any
// later error rather than stopping the start.
inline TModule USBWatcher() {
    return {"USBWatcher", [] { platform::Guarded([] { devices::StartUSBWatcher(); }); },
            devices::StopUSBWatcher};
}
// The DNS-SD registry a caller made goes right after the device server.
inline TModule DNSSDRegistry() {
    return {"DNSSDRegistry", nullptr, [] { devices::TDNSServices::DestroyClass(); }};
}
inline TModule QVServer() {
    return {"QVServer", devices::InstallQVServer, devices::FinalizeQVServer};
}
inline TModule Media() {
    return {"Media", devices::InstallMedia, nullptr};
}
// Discovery as the devices window leaves it, before the server goes: the server switched off (the
// models leave while the output registry still lives), the controllers added by address
// forgotten, and the DNS-SD receivers joined before anything they post to goes.
inline TModule StopDiscovery() {
    return {"StopDiscovery", nullptr, [] {
                platform::Guarded([] {
                    if (auto* server = devices::QVServer ? devices::QVServer() : nullptr)
                        server->SetActive(false);
                });
                devices::ForgetManualDevices();
                devices::TDNSServices::DestroyClass();
            }};
}

// instances and lightdevices. The PX-10's USB listener leaves before the USB layer tells its
// listeners that their devices go.
inline TModule PX10() {
    return {"PX10", lightdevices::InstallPX10, lightdevices::FinalizePX10};
}
inline TModule Instances() {
    return {"Instances", instances::InstallInstances, nullptr};
}
// The PX-series types; after the instance tree, which their models join.
inline TModule LightDevices() {
    return {"LightDevices", lightdevices::InstallLightDevices, nullptr};
}

// scheduler: the kinds of event a ".sch" file may name, and the processes media events start.
inline TModule EventKinds() {
    return {"EventKinds", scheduler::RegisterEventKinds,
            [] { scheduler::TEventsLauncher::ClearEventTypes(); }};
}
inline TModule FileExecuteService() {
    return {"FileExecuteService", scheduler::InstallFileExecuteService,
            [] { scheduler::FinalizeFileExecuteService(); }};
}

// The device stack, chosen by flags so that a target links only the libraries of its parts.
enum TDevicePart : unsigned {
    dpDMXOutputs = 1u << 0,    // the output registry and its interfaces; finalised last
    dpArtNetOutputs = 1u << 1, // Art-Net nodes as outputs
    dpOSCOutputs = 1u << 2,    // OSC controllers as outputs
    dpUSB = 1u << 3,           // the USB layer
    dpD2XX = 1u << 4,          // with dpUSB: the D2XX bridges (a D2XX library backend first)
    dpLightDevices = 1u << 5,  // the instance tree and the PX-series types
    dpPX10 = 1u << 6,          // with dpUSB and dpLightDevices: the PX-10's USB listener
    dpStopDiscovery = 1u << 7, // discovery stopped as the devices window leaves it (StopDiscovery)
    dpDNSSDRegistry = 1u << 8, // the DNS-SD registry the caller made goes after the server
    dpUSBEntekOutputs = 1u << 9,
    dpLegacyDiscovery = 1u << 10, // the older controllers found by broadcast beside the others
    dpsACNOutputs = 1u << 11,     // sACN universes as outputs
    dpArtNetDiscovery = 1u << 12, // with dpArtNetOutputs: Art-Net nodes found by ArtPoll
};

// In install order; the set finalizes backwards: discovery stops, the server and its devices go
// while the USB layer, the OSC sockets and the output registry still live; the output registry last.
template <unsigned Parts> TModules DeviceStack() {
    TModules parts{MsgServer()};
    if constexpr ((Parts & dpDMXOutputs) != 0) parts.push_back(DMXOutputs());
    parts.push_back(IPInfo());
    parts.push_back(DeviceTypes());
    parts.push_back(OSCMethods());
    parts.push_back(OSCServerList());
    parts.push_back(OSCServers());
    if constexpr ((Parts & dpArtNetOutputs) != 0) parts.push_back(ArtNetOutputs());
    if constexpr ((Parts & dpArtNetDiscovery) != 0) parts.push_back(ArtNetDiscovery());
    if constexpr ((Parts & dpsACNOutputs) != 0) parts.push_back(sACNOutputs());
    if constexpr ((Parts & dpOSCOutputs) != 0) parts.push_back(OSCOutputs());
    if constexpr ((Parts & dpUSBEntekOutputs) != 0) parts.push_back(USBEntekOutputs());
    if constexpr ((Parts & dpD2XX) != 0) parts.push_back(D2XXRelease());
    if constexpr ((Parts & dpUSB) != 0) parts.push_back(USB());
    if constexpr ((Parts & dpD2XX) != 0) parts.push_back(D2XX());
    if constexpr ((Parts & dpPX10) != 0) parts.push_back(PX10());
    if constexpr ((Parts & dpDNSSDRegistry) != 0) parts.push_back(DNSSDRegistry());
    parts.push_back(QVServer());
    parts.push_back(Media());
    if constexpr ((Parts & dpLegacyDiscovery) != 0) parts.push_back(LegacyDiscovery());
    if constexpr ((Parts & dpLightDevices) != 0) {
        parts.push_back(Instances());
        parts.push_back(LightDevices());
    }
    if constexpr ((Parts & dpStopDiscovery) != 0) parts.push_back(StopDiscovery());
    return parts;
}

} // namespace apps::parts
