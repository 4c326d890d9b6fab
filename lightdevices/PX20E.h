// The PX-20E pair: Art-Net nodes that take no DMX from the PC; listed under their name only.
#pragma once

#include "lightdevices/PX_DMX_Rx.h"

namespace lightdevices {

class TQV_PX20E_Gen : public TQV_DMXTx {
public:
    using TQV_DMXTx::TQV_DMXTx;
};

class TQV_PX20E : public TQV_PX20E_Gen {
public:
    explicit TQV_PX20E(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

class TQV_PX20E_Plus : public TQV_PX20E_Gen {
public:
    explicit TQV_PX20E_Plus(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

// Registers types 5 and 29.
void RegisterPX20E();

} // namespace lightdevices
