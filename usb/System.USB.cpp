/*
 * Keeps the process-wide USB registry: for each vendor/product pair, the attached serial numbers
 * with their device objects and the listeners told about them, plus the registered device classes.
 * Arrivals and removals pass through Deliver, which queues them so that an event raised while
 * another is being handled (opening a device can run the loop) is handled afterwards, in order.
 * Arrive creates and owns the device through the matching class before reporting it; Remove tells
 * the device, reports to listeners, then destroys it. TUSBDevice also buffers received bytes and
 * offers them to its reader until it consumes no more.
 */
#include "usb/System.USB.h"

#include <algorithm>
#include <deque>
#include <exception>

#include "foundation/Exceptions.h"
#include "platform/USB.h"

namespace devices {

namespace {

// One queued arrival or removal; Arrived selects whether Deliver calls Arrive or Remove.
struct TUSBEvent {
    bool Arrived;
    TUSBPair Pair;
    std::string SerialNumber;
};

// Owned keys each device object by its own address, so the raw pointers kept in DevicesInfo stay
// valid until Remove or FinalizeUSB erases the entry.
struct TUSBModule {
    std::map<TUSBPair, TUSBPairInfo> Pairs;
    std::map<TUSBDevice*, std::unique_ptr<TUSBDevice>> Owned;
    std::vector<TUSBDeviceClass> Classes;
    // Opening a device runs the loop in place while it retries; an arrival or removal the watcher
    // delivers meanwhile waits here and is handled, in order, when the current one is done.
    std::deque<TUSBEvent> Waiting;
    // True while Deliver drains the queue; a nested Deliver then only queues its event.
    bool Delivering = false;
};

// A function-local static, built on first use, so it exists whatever order the program's statics
// are initialised in.
TUSBModule& Module() {
    static TUSBModule m;
    return m;
}

// Creates an empty entry on first use; the reference stays valid until that pair is erased,
// because std::map does not move its nodes on insertion.
TUSBPairInfo& EnsurePair(TUSBPair APair) {
    auto& pairs = Module().Pairs;
    auto it = pairs.find(APair);
    if (it == pairs.end()) it = pairs.emplace(APair, TUSBPairInfo{APair, {}, {}}).first;
    return it->second;
}

// Moves ownership into Owned and returns the raw pointer; a null device is not stored and null is
// returned.
TUSBDevice* Adopt(std::unique_ptr<TUSBDevice> ADevice) {
    TUSBDevice* raw = ADevice.get();
    if (raw) Module().Owned.emplace(raw, std::move(ADevice));
    return raw;
}

// Newest listener first; a copy, since a listener may register or leave while it is told.
void Report(TUSBPair APair, TUSBAction AAction, const TUSBDeviceInfo& AInfo) {
    auto it = Module().Pairs.find(APair);
    if (it == Module().Pairs.end()) return;
    std::vector<IUSBListener*> listeners = it->second.Listeners;
    for (auto l = listeners.rbegin(); l != listeners.rend(); ++l) {
        // Each listener is checked again against the current list, so one removed by an earlier
        // listener is skipped, and the loop stops if the whole pair has gone.
        auto now = Module().Pairs.find(APair);
        if (now == Module().Pairs.end()) return;
        auto& current = now->second.Listeners;
        if (std::find(current.begin(), current.end(), *l) != current.end())
            (*l)->DoUSBChanged(AAction, AInfo);
    }
}

// A pair is kept while it has a listener or a device; otherwise it is erased.
void DropIfUnused(TUSBPair APair) {
    auto it = Module().Pairs.find(APair);
    if (it != Module().Pairs.end() && it->second.Listeners.empty() && it->second.DevicesInfo.empty())
        Module().Pairs.erase(it);
}

} // namespace

// ---- TUSBDevice

TUSBDevice::TUSBDevice(uint16_t AVID, uint16_t APID, const std::string& ASerialNumber)
    : FVID(AVID), FPID(APID), FSerialNumber(ASerialNumber) {}

// Classes are tried in registration order; RegisterUSBDeviceClass refuses a second class with the
// same VID and PID, so at most one can match.
std::unique_ptr<TUSBDevice> TUSBDevice::CreateFromUSB(uint16_t AVID, uint16_t APID,
                                                      const std::string& ASerialNumber) {
    for (TUSBDeviceClass c : Module().Classes)
        if (c->VID == AVID && c->PID == APID) {
            std::unique_ptr<TUSBDevice> dev;
            try {
                dev = c->Create(AVID, APID, ASerialNumber);
            } catch (const foundation::Exception& e) {
                // A driver library that is missing must not end the program (this runs during the
                // enumeration at start); the device simply gets no device object. Said once.
                static bool told = false;
                // std::exchange sets told and returns its previous value, so only the first
                // failure shows a message.
                if (!std::exchange(told, true)) platform::ShowMessage(e.Message());
                return nullptr;
            }
            // A device that was built but did not open is destroyed here and the caller gets none.
            if (!dev || !dev->IsOpened()) return nullptr;
            return dev;
        }
    return nullptr;
}

// With no marker (FFrameStart -1) everything is dropped; otherwise bytes before the first marker
// at or after AFrom go. Example with marker 7E: 7E 01 7E 02 and AFrom 1 leaves 7E 02; no later
// marker leaves nothing.
void TUSBDevice::DropToNextFrameStart(size_t AFrom) {
    auto next = FFrameStart < 0 ? FDataRead.end()
                                : std::find(FDataRead.begin() + ptrdiff_t(std::min(AFrom, FDataRead.size())),
                                            FDataRead.end(), uint8_t(FFrameStart));
    FDataRead.erase(FDataRead.begin(), next);
}

void TUSBDevice::DataReceived(const uint8_t* AData, size_t ACount) {
    // Without a reader, bytes are not buffered at all.
    if (!FOnReadData) return;
    FDataRead.insert(FDataRead.end(), AData, AData + ACount);
    // The reader sees the whole buffer each time and may consume several frames; a count larger
    // than the buffer is clamped to its size.
    for (;;) {
        if (FDataRead.empty()) return;
        // Garbage in front of a frame would never be consumed: skip it.
        if (FFrameStart >= 0 && FDataRead.front() != uint8_t(FFrameStart)) {
            DropToNextFrameStart(0);
            if (FDataRead.empty()) return;
        }
        int32_t read = 0;
        FOnReadData(this, FDataRead, read);
        // A reader that consumes nothing is waiting for more bytes; they stay for the next call.
        if (read <= 0) break;
        FDataRead.erase(FDataRead.begin(),
                        FDataRead.begin() + ptrdiff_t(std::min<size_t>(size_t(read), FDataRead.size())));
    }
    // A frame that never ends must not hold the buffer forever: give up on it, keep what may start
    // the next one, and never keep more than the cap.
    if (FDataRead.size() > MaxPendingBytes) {
        // Searching from 1 skips the marker of the frame at the front. Example: 70000 bytes whose
        // next marker is at 100 leave 69900, still over 65536, so the oldest bytes are cut until
        // 65536 remain.
        DropToNextFrameStart(1);
        if (FDataRead.size() > MaxPendingBytes)
            FDataRead.erase(FDataRead.begin(), FDataRead.end() - ptrdiff_t(MaxPendingBytes));
    }
}

// ---- TUSBHandler

const std::map<TUSBPair, TUSBPairInfo>& TUSBHandler::Pairs() {
    // A reference to the live map, which changes whenever events are delivered.
    return Module().Pairs;
}

// A repeated registration is ignored; a new listener is told at once about each device already
// known, as an insertion.
void TUSBHandler::RegisterUSBListener(uint16_t AVID, uint16_t APID, IUSBListener* AListener) {
    TUSBPair pair{AVID, APID};
    TUSBPairInfo& info = EnsurePair(pair);
    if (std::find(info.Listeners.begin(), info.Listeners.end(), AListener) != info.Listeners.end()) return;
    info.Listeners.push_back(AListener);
    // Copied first, so a listener that changes the registry in its callback does not break the
    // iteration.
    std::vector<TUSBDeviceInfo> known;
    for (auto& [serial, dev] : info.DevicesInfo)
        known.push_back(dev);
    for (auto& dev : known)
        AListener->DoUSBChanged(uaInserted, dev);
}

// Removes the listener from every pair; a pair left with neither listeners nor devices is erased.
void TUSBHandler::UnregisterUSBListener(IUSBListener* AListener) {
    auto& pairs = Module().Pairs;
    for (auto it = pairs.begin(); it != pairs.end();) {
        std::erase(it->second.Listeners, AListener);
        if (it->second.Listeners.empty() && it->second.DevicesInfo.empty())
            it = pairs.erase(it);
        else
            ++it;
    }
}

// Index counts across pairs in pair order, then serial order within each pair; the entry found may
// have no device object, giving null.
TUSBDevice* TUSBHandler::getUSBDevices(int32_t Index) {
    if (Index < 0) return nullptr;
    for (auto& [pair, info] : Module().Pairs)
        for (auto& [serial, dev] : info.DevicesInfo)
            if (Index-- == 0) return dev.Device;
    return nullptr;
}

// First match in pair order, in case the same serial appears under two pairs.
TUSBDevice* TUSBHandler::getUSBDevicesSN(const std::string& SerialNumber) {
    for (auto& [pair, info] : Module().Pairs)
        for (auto& [serial, dev] : info.DevicesInfo)
            if (serial == SerialNumber) return dev.Device;
    return nullptr;
}

// Devices already listed for this pair without an object get one now; their listeners are not told
// again.
void TUSBHandler::RegisterUSBDeviceClass(TUSBDeviceClass AClass) {
    auto& classes = Module().Classes;
    for (TUSBDeviceClass c : classes)
        if (c == AClass || (c->VID == AClass->VID && c->PID == AClass->PID)) return;
    classes.push_back(AClass);
    auto it = Module().Pairs.find(TUSBPair{AClass->VID, AClass->PID});
    if (it == Module().Pairs.end()) return;
    for (auto& [serial, dev] : it->second.DevicesInfo)
        if (!dev.Device) dev.Device = Adopt(TUSBDevice::CreateFromUSB(AClass->VID, AClass->PID, serial));
}

namespace {

// A repeated arrival for a known serial creates no second object but is reported as an insertion
// again.
void Arrive(TUSBPair pair, const std::string& ASerialNumber) {
    EnsurePair(pair);
    if (!Module().Pairs.at(pair).DevicesInfo.contains(ASerialNumber)) {
        TUSBDevice* dev = Adopt(TUSBDevice::CreateFromUSB(pair.VID, pair.PID, ASerialNumber));
        // Opening may run the loop: look the pair up again.
        EnsurePair(pair).DevicesInfo.emplace(ASerialNumber, TUSBDeviceInfo{pair, ASerialNumber, dev});
    }
    // Copied because listeners may erase the entry while Report runs.
    TUSBDeviceInfo info = Module().Pairs.at(pair).DevicesInfo.at(ASerialNumber);
    Report(pair, uaInserted, info);
}

// The device is told first and listeners second, while the pointer is still valid; only then is
// the entry erased and the object destroyed. An unknown pair or serial is ignored.
void Remove(TUSBPair pair, const std::string& ASerialNumber) {
    auto p = Module().Pairs.find(pair);
    if (p == Module().Pairs.end()) return;
    auto d = p->second.DevicesInfo.find(ASerialNumber);
    if (d == p->second.DevicesInfo.end()) return;
    TUSBDeviceInfo info = d->second;
    if (info.Device) info.Device->DeviceRemoved();
    Report(pair, uaRemoved, info);
    // Looked up again because listeners may have changed the map during Report.
    p = Module().Pairs.find(pair);
    if (p != Module().Pairs.end()) p->second.DevicesInfo.erase(ASerialNumber);
    if (info.Device) Module().Owned.erase(info.Device);
    DropIfUnused(pair);
}

// Every event is handled; the first error a listener raised reaches the caller afterwards.
void Deliver(TUSBEvent AEvent) {
    TUSBModule& m = Module();
    m.Waiting.push_back(std::move(AEvent));
    if (m.Delivering) return;
    m.Delivering = true;
    // Only the first exception is kept; later ones are dropped, and the queue is always emptied.
    std::exception_ptr error;
    while (!m.Waiting.empty()) {
        TUSBEvent e = std::move(m.Waiting.front());
        m.Waiting.pop_front();
        try {
            e.Arrived ? Arrive(e.Pair, e.SerialNumber) : Remove(e.Pair, e.SerialNumber);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    // Cleared before rethrowing, so the next call delivers again instead of only queueing.
    m.Delivering = false;
    if (error) std::rethrow_exception(error);
}

} // namespace

void TUSBHandler::DeviceArrived(uint16_t AVID, uint16_t APID, const std::string& ASerialNumber) {
    Deliver({true, {AVID, APID}, ASerialNumber});
}

void TUSBHandler::DeviceRemoved(uint16_t AVID, uint16_t APID, const std::string& ASerialNumber) {
    Deliver({false, {AVID, APID}, ASerialNumber});
}

// Finalizes first, so listeners hear of every known device before the class list is cleared.
void InstallUSB() {
    FinalizeUSB();
    Module().Classes.clear();
}

void FinalizeUSB() {
    // Listeners hold device pointers: tell them first, so none outlives its device.
    TUSBHandler handler;
    // The front pair is taken anew each pass, since each removal changes the map.
    while (!Module().Pairs.empty()) {
        auto& info = Module().Pairs.begin()->second;
        // A pair with only listeners is dropped without telling them anything.
        if (info.DevicesInfo.empty()) {
            Module().Pairs.erase(Module().Pairs.begin());
            continue;
        }
        auto& dev = info.DevicesInfo.begin()->second;
        TUSBPair pair = dev.Pair;
        handler.DeviceRemoved(pair.VID, pair.PID, dev.SerialNumber);
        auto p = Module().Pairs.find(pair);
        // Remove leaves a pair that still has listeners; it is erased here once its devices are
        // gone.
        if (p != Module().Pairs.end() && p->second.DevicesInfo.empty()) Module().Pairs.erase(p);
    }
    // Destroys any device object that was still owned.
    Module().Owned.clear();
}

} // namespace devices
