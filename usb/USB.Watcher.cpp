/*
 * Connects a platform USB watcher to the registry: the handler turns each change the watcher
 * reports into DeviceArrived or DeviceRemoved, and Enumerate reports the devices present at that
 * moment as arrivals. StartUSBWatcher replaces any earlier handler with one over a new watcher, or
 * leaves none when the platform gives no watcher. DecodeUSBInterfaceName splits a device-interface
 * name into vendor, product and serial.
 */
#include "usb/USB.Watcher.h"

namespace devices {

TPlatformUSBHandler::TPlatformUSBHandler(std::unique_ptr<platform::IUSBWatcher> AWatcher)
    : FWatcher(std::move(AWatcher)) {
    FWatcher->OnChange = [this](bool AArrived, const platform::TUSBDeviceId& AId) {
        if (AArrived)
            DeviceArrived(AId.VID, AId.PID, AId.SerialNumber);
        else
            DeviceRemoved(AId.VID, AId.PID, AId.SerialNumber);
    };
}

void TPlatformUSBHandler::Enumerate() {
    for (auto& id : FWatcher->Present())
        DeviceArrived(id.VID, id.PID, id.SerialNumber);
}

namespace {

// Reads four hex digits at pos in either case; none when the string is too short or a character is
// not hex. Example: "04D2" gives 4, then 4*16+13=77, then 77*16+2=1234.
std::optional<uint16_t> Hex4(const std::string& s, size_t pos) {
    if (pos + 4 > s.size()) return std::nullopt;
    uint16_t v = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (d < 0) return std::nullopt;
        v = uint16_t(v * 16 + d);
    }
    return v;
}

std::unique_ptr<TPlatformUSBHandler> gHandler;

} // namespace

std::optional<platform::TUSBDeviceId> DecodeUSBInterfaceName(const std::string& AName) {
    // Needs three '#'. Example: "\\?\USB#VID_1234&PID_ABCD#XYZ#{c}" gives ids "VID_1234&PID_ABCD"
    // (17 characters), VID digits at 4..7, PID digits at 13..16, and serial "XYZ".
    size_t h1 = AName.find('#');
    size_t h2 = h1 == std::string::npos ? h1 : AName.find('#', h1 + 1);
    size_t h3 = h2 == std::string::npos ? h2 : AName.find('#', h2 + 1);
    if (h3 == std::string::npos) return std::nullopt;
    std::string ids = AName.substr(h1 + 1, h2 - h1 - 1); // VID_vvvv&PID_pppp
    if (ids.size() < 17 || ids.compare(0, 4, "VID_") != 0 || ids.compare(9, 4, "PID_") != 0)
        return std::nullopt;
    auto vid = Hex4(ids, 4), pid = Hex4(ids, 13);
    if (!vid || !pid) return std::nullopt;
    return platform::TUSBDeviceId{*vid, *pid, AName.substr(h2 + 1, h3 - h2 - 1)};
}

void StartUSBWatcher() {
    // The old handler and its watcher are destroyed before a new watcher is created.
    gHandler.reset();
    auto watcher = platform::NewUSBWatcher();
    if (!watcher) return;
    gHandler = std::make_unique<TPlatformUSBHandler>(std::move(watcher));
    // Enumerated only after gHandler is set, so the present devices are reported through the
    // stored handler.
    gHandler->Enumerate();
}

void StopUSBWatcher() {
    gHandler.reset();
}

} // namespace devices
