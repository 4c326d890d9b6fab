/*
 * Fakes USB in two parts. TFakeUSBBus installs NewUSBWatcher, and its Plug and Unplug change
 * Devices and tell the current watcher through OnChange. TFakeD2XX serves D2XX calls over a
 * test-owned map of devices by serial number: FT_OpenEx hands out a handle, and every other call
 * finds its device by that handle under FLock. FLock is recursive because Line is also called with
 * it held. InstallFakeD2XX makes LoadD2XXLibrary build a fresh TFakeD2XX over one shared map.
 */
#include "platform/testing/FakeUSB.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::testing {

class TFakeUSBWatcher : public IUSBWatcher {
public:
    // A newer watcher replaces this one as current; the destructor clears the slot only if none
    // did.
    explicit TFakeUSBWatcher(TFakeUSBBus& ABus) : Bus(ABus) { Bus.Watcher = this; }
    ~TFakeUSBWatcher() override {
        if (Bus.Watcher == this) Bus.Watcher = nullptr;
    }
    std::vector<TUSBDeviceId> Present() override { return Bus.Devices; }
    TFakeUSBBus& Bus;
};

static TFakeUSBBus* gBus = nullptr;

TFakeUSBBus::TFakeUSBBus() {
    gBus = this;
    NewUSBWatcher = []() -> std::unique_ptr<IUSBWatcher> { return std::make_unique<TFakeUSBWatcher>(*gBus); };
}

TFakeUSBBus::~TFakeUSBBus() {
    gBus = nullptr;
    // After the bus is gone the hook yields no watcher rather than one on a destroyed bus.
    NewUSBWatcher = []() -> std::unique_ptr<IUSBWatcher> { return nullptr; };
}

void TFakeUSBBus::Plug(const TUSBDeviceId& AId) {
    Devices.push_back(AId);
    // Repeated ids are kept, and Unplug removes every equal one; each change goes to the current
    // watcher if it has a handler, even an unplug of an absent id.
    if (Watcher && Watcher->OnChange) Watcher->OnChange(true, AId);
}

void TFakeUSBBus::Unplug(const TUSBDeviceId& AId) {
    std::erase(Devices, AId);
    if (Watcher && Watcher->OnChange) Watcher->OnChange(false, AId);
}

TFakeFTDevice* TFakeD2XX::ByHandle(uint32_t AHandle) {
    for (auto& [serial, dev] : Devices)
        if (AHandle != 0 && dev.Handle == AHandle) return dev.Present ? &dev : nullptr;
    return nullptr;
}

FT_STATUS TFakeD2XX::FT_OpenEx(const std::string& ASerial, uint32_t AFlags, uint32_t& AHandle) {
    std::lock_guard lock(FLock);
    auto it = Devices.find(ASerial);
    if (it != Devices.end()) ++it->second.OpenTries;
    if (AFlags != FT_OPEN_BY_SERIAL_NUMBER || it == Devices.end() || !it->second.Present ||
        it->second.Handle || it->second.FailOpens > 0) {
        // Each refused open uses up one forced failure: with FailOpens 2 the first two tries fail
        // and the third can succeed. An open device (Handle set) also refuses.
        if (it != Devices.end() && it->second.FailOpens > 0) --it->second.FailOpens;
        if (OnOpenFailed) OnOpenFailed();
        return FT_DEVICE_NOT_OPENED;
    }
    // Handles start at 100 and grow per library, so none is 0 or reused within one library.
    AHandle = it->second.Handle = FNextHandle++;
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_Close(uint32_t AHandle) {
    std::lock_guard lock(FLock);
    // Unlike ByHandle this ignores Present, so a device unplugged while open can still release its
    // handle.
    for (auto& [serial, dev] : Devices)
        if (AHandle != 0 && dev.Handle == AHandle) {
            dev.Handle = 0;
            return FT_OK;
        }
    return FT_INVALID_HANDLE;
}

FT_STATUS TFakeD2XX::FT_Read(uint32_t AHandle, uint8_t* ABuffer, uint32_t ACount, uint32_t& ARead) {
    std::lock_guard lock(FLock);
    auto* dev = ByHandle(AHandle);
    if (!dev) return FT_INVALID_HANDLE;
    // With 5 bytes queued and ACount 3, the first 3 are copied and 2 remain; an empty queue reads
    // 0 with FT_OK.
    ARead = std::min<uint32_t>(ACount, uint32_t(dev->RxQueue.size()));
    std::copy_n(dev->RxQueue.begin(), ARead, ABuffer);
    dev->RxQueue.erase(dev->RxQueue.begin(), dev->RxQueue.begin() + ARead);
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_Write(uint32_t AHandle, const uint8_t* ABuffer, uint32_t ACount, uint32_t& AWritten) {
    // Called before any lock is held, so a gate here blocks only this writer.
    if (BeforeWrite) BeforeWrite();
    int delay = 0;
    {
        std::lock_guard lock(FLock);
        if (auto* dev = ByHandle(AHandle)) delay = dev->WriteMs;
    }
    // A slow chip holds only the writing thread, as the real one does.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lock(FLock);
    // Looked up again because the device may have been closed or unplugged during the sleep.
    auto* dev = ByHandle(AHandle);
    if (!dev) return FT_INVALID_HANDLE;
    if (dev->RecordWrites) dev->Writes.emplace_back(ABuffer, ABuffer + ACount);
    ++dev->WriteCount;
    dev->LastWrite.assign(ABuffer, ABuffer + ACount);
    AWritten = ACount;
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_GetQueueStatus(uint32_t AHandle, uint32_t& ACount) {
    std::lock_guard lock(FLock);
    auto* dev = ByHandle(AHandle);
    if (!dev) return FT_INVALID_HANDLE;
    ACount = uint32_t(dev->RxQueue.size());
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_GetDeviceInfo(uint32_t AHandle, std::string& ADescription) {
    std::lock_guard lock(FLock);
    if (!ByHandle(AHandle)) return FT_INVALID_HANDLE;
    ADescription = "FT232R USB UART";
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_SetBaudRate(uint32_t AHandle, uint32_t ABaud) {
    std::lock_guard lock(FLock);
    auto* dev = ByHandle(AHandle);
    if (!dev) return FT_INVALID_HANDLE;
    dev->Baud = ABaud;
    dev->Calls.push_back("SetBaudRate(" + std::to_string(ABaud) + ")");
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_SetDataCharacteristics(uint32_t AHandle, uint8_t ABits, uint8_t AStop,
                                               uint8_t AParity) {
    std::lock_guard lock(FLock);
    // std::to_string prints the uint8_t arguments as numbers, e.g. 8, 1 and 0 give
    // SetDataCharacteristics(8,1,0).
    return Line(AHandle, "SetDataCharacteristics(" + std::to_string(ABits) + "," + std::to_string(AStop) +
                             "," + std::to_string(AParity) + ")");
}

FT_STATUS TFakeD2XX::FT_SetFlowControl(uint32_t AHandle, uint16_t AFlow, uint8_t AXOn, uint8_t AXOff) {
    std::lock_guard lock(FLock);
    return Line(AHandle, "SetFlowControl(" + std::to_string(AFlow) + "," + std::to_string(AXOn) + "," +
                             std::to_string(AXOff) + ")");
}

FT_STATUS TFakeD2XX::Line(uint32_t AHandle, const std::string& ACall) {
    std::lock_guard lock(FLock);
    auto* dev = ByHandle(AHandle);
    if (!dev) return FT_INVALID_HANDLE;
    dev->Calls.push_back(ACall);
    return FT_OK;
}

FT_STATUS TFakeD2XX::FT_ListDevices(uint32_t& ACount, uint32_t AFlags) {
    std::lock_guard lock(FLock);
    if (AFlags != FT_LIST_NUMBER_ONLY) return FT_IO_ERROR;
    ACount =
        uint32_t(std::count_if(Devices.begin(), Devices.end(), [](auto& d) { return d.second.Present; }));
    return FT_OK;
}

static std::map<std::string, TFakeFTDevice>* gDevices = nullptr;
static std::function<void()> gOnOpenFailed;

void InstallFakeD2XX(std::map<std::string, TFakeFTDevice>* ADevices, std::function<void()> AOnOpenFailed) {
    gDevices = ADevices;
    gOnOpenFailed = std::move(AOnOpenFailed);
    LoadD2XXLibrary = []() -> std::unique_ptr<ID2XXLibrary> {
        // Each load builds a new library over the same map, with its own handle counter and lock.
        if (!gDevices) return nullptr;
        auto lib = std::make_unique<TFakeD2XX>(*gDevices);
        lib->OnOpenFailed = gOnOpenFailed;
        return lib;
    };
}

} // namespace platform::testing
