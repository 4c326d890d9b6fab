// Controllers given by address, for networks that multicast does not cross: each is created as a
// discovery report would create it and joins the device server, where it stays until the program
// ends, unless discovery later reports a device at the same address, which then takes its place.
#pragma once

#include <cstdint>
#include <string>

#include "devices/Intf.QV.h"

namespace devices {

// The strings a discovery report would carry for a controller of type ADevType (display name
// ATypeName) at AAddress:APort.
TStringsData ManualDeviceStrings(TQVDeviceType ADevType, const std::string& ATypeName,
                                 const std::string& AAddress, uint16_t APort);

// Creates the controller and adds it to the device server. Raises with a message for the user
// when there is no server, no model for the type, or a listed device uses the address already.
IPtr<IDevice> AddDeviceByAddress(TQVDeviceType ADevType, const std::string& AAddress, uint16_t APort);

// From now on a discovery report for a device at a manual device's address removes the manual one
// first. Call it before the media are created, so that it hears each report before they do.
void WatchManualDevices();
// Stops watching and forgets the manual devices (the server keeps them until it is switched off).
void ForgetManualDevices();

} // namespace devices
