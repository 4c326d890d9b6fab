/*
 * Keeps one PX-10 model for each plugged-in adapter. The listener, registered by InstallPX10 for
 * the adapter's USB ids, builds a TQV_PX10 when a device is inserted and holds its DMX interface
 * in a map keyed by the USB device. On any other action it drops that entry and takes the
 * interface out of the DMX output registry. The model creates its DMX delegate and interface as
 * parts of itself, and QueryOwnInterface hands requests for them to those parts. FinalizePX10
 * unregisters and releases the listener, and InstallPX10 calls it first so that a second install
 * replaces the first listener.
 */
#include "lightdevices/PX10.h"

#include "dmx/DMX.Delegate.USBEntek.h"
#include "dmx/DMXOutput.h"

namespace lightdevices {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;

// The serial number is copied here so that GetName and GetHardwareID still answer after the device
// object goes. The delegate is made before the interface because the interface is built on it.
TQV_PX10::TQV_PX10(devices::TUSBDevice* AUSB) : FSerialNumber(AUSB->SerialNumber()) {
    FDMXInterfaceDelegate = dmx::NewDMXUSBEntekDelegate(Identity(), AUSB).get();
    FDMXInterface = dmx::NewDMXInterface(FDMXInterfaceDelegate).get();
}

HRESULT TQV_PX10::QueryOwnInterface(const foundation::TGUID& IID, void** Obj) {
    if (OfferInterface<dmx::IDMXNamedInterfaceDelegate>(this, IID, Obj) ||
        OfferInterface<dmx::IDMXNamedInterface>(this, IID, Obj))
        return S_OK;
    // The parts' own answers: their QueryInterface would come back here for what they lack.
    if (IID == IDMXInterface::IID) return foundation::QueryPartInterface(FDMXInterface, IID, Obj);
    if (IID == IDMXInterfaceDelegate::IID)
        return foundation::QueryPartInterface(FDMXInterfaceDelegate, IID, Obj);
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

HRESULT TPX10Listener::QueryOwnInterface(const foundation::TGUID& IID, void** Obj) {
    if (OfferInterface<devices::IUSBListener>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TPX10Listener::DoUSBChanged(devices::TUSBAction Action, const devices::TUSBDeviceInfo& Device) {
    // An event without a device object has nothing to build or look up.
    if (!Device.Device) return;
    if (Action == devices::uaInserted) {
        // The line speed is set before the model builds its delegate on this device.
        Device.Device->SetLineSpeed(dmx::EntekBaudRate);
        auto* model = foundation::Make<TQV_PX10>(Device.Device);
        IPtr<IDMXInterface> intf = model->DMXInterface();
        FInterfaces[Device.Device] = intf; // replaces an earlier model of the same device
    } else {
        auto it = FInterfaces.find(Device.Device);
        if (it == FInterfaces.end()) return;
        IPtr<IDMXInterface> going = std::move(it->second);
        FInterfaces.erase(it);
        // The output leaves the registry with its adapter, also when something still holds it.
        if (dmx::TDMXOutput* output = dmx::DMXOutput()) {
            // IndexOf gives a negative index when the registry does not list the interface, and
            // then nothing is removed.
            int32_t index = output->IndexOf(going.get());
            if (index >= 0) output->RemoveDMXInterface(output->getDMXInterface(index));
        }
    }
}

namespace {
IPtr<devices::IUSBListener> gListener;
TPX10Listener* gListenerObject = nullptr;
} // namespace

void InstallPX10() {
    FinalizePX10();
    gListenerObject = foundation::Make<TPX10Listener>();
    gListener = IPtr<devices::IUSBListener>(gListenerObject);
    devices::TUSBHandler::RegisterUSBListener(PX10VID, PX10PID, gListener.get());
}

void FinalizePX10() {
    if (!gListener) return;
    devices::TUSBHandler::UnregisterUSBListener(gListener.get());
    gListenerObject = nullptr;
    gListener.reset();
}

TPX10Listener* PX10Listener() {
    return gListenerObject;
}

} // namespace lightdevices
