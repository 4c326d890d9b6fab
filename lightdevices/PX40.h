// The PX-40 pair: controllers with a show memory, driven over OSC through the device's transport;
// their acknowledgements come back through the device's method receiver.
#pragma once

#include "lightdevices/PX_DMX_Rx.h"

namespace lightdevices {

class TQV_PX40_Gen : public TQV_OSCRx {
public:
    // Raises when the device has no media interface with an OSC transport.
    explicit TQV_PX40_Gen(const TGetControlled& ADeviceGetter);

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

protected:
    void BeforeDestruction() override;

    dmx::IDMXStorageInterface* FDMXInterface = nullptr;
    dmx::IDMXStorageInterfaceDelegate* FDMXStorageInterfaceDelegate = nullptr;
};

class TQV_PX40 : public TQV_PX40_Gen {
public:
    explicit TQV_PX40(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

class TQV_PX40_Plus : public TQV_PX40_Gen {
public:
    explicit TQV_PX40_Plus(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

// The records of types 18 and 28, with their 23 method footprints.
TDevInfo PX40Info(const TModelType& AType);
// Registers types 18 and then 28.
void RegisterServices();

} // namespace lightdevices
