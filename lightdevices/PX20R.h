// The PX-20R pair: Art-Net nodes the PC drives as a DMX output.
#pragma once

#include "lightdevices/PX_DMX_Rx.h"

namespace lightdevices {

class TQV_PX20R_Gen : public TQV_ArtNetRx {
public:
    using TQV_ArtNetRx::TQV_ArtNetRx;
};

class TQV_PX20R : public TQV_PX20R_Gen {
public:
    explicit TQV_PX20R(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

class TQV_PX20R_Plus : public TQV_PX20R_Gen {
public:
    explicit TQV_PX20R_Plus(const TGetControlled& ADeviceGetter);
    static void CreateDevice(IPtr<IDevice>& ADevice);
};

// Registers types 6 and 27.
void RegisterPX20R();

} // namespace lightdevices
