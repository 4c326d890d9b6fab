#include "devicelink/PX20_40.h"

#include "devicelink/QVServer.h"
#include "platform/ShowMessage.h"

namespace devicelink {

bool TQVDevice_PXBase::DoUpdate() {
    IPtr<foundation::IInterface> keep(Identity());
    FUpdating = true;
    bool failed = true;
    {
        struct TClear {
            bool& Flag;
            ~TClear() { Flag = false; }
        } clear{FUpdating};
        failed = TQVEthernetDevice::DoUpdate();
    }
    // Only a transfer that began can have left the controller half written; a missing file or a
    // refused link left it as it was, and repeating the update would fail the same way.
    if (failed && UpdateBegan())
        if (auto* server = TarvexServer())
            server->AddHelper(std::make_unique<TQVDEvice_PX_Old_Update_Helper>(this, fPhysicalAddr));
    return failed;
}

TQVDEvice_PX_Old_Update_Helper::TQVDEvice_PX_Old_Update_Helper(TQVDevice* ADevice, std::string APhyAddr)
    : FDevice(ADevice), FPhyAddr(std::move(APhyAddr)), FStarted(platform::Now()) {
    FTimer.OnTimer = [this] { Tick(); };
    FTimer.SetEnabled(true);
}

void TQVDEvice_PX_Old_Update_Helper::Tick() {
    if (FDone) return;
    ++FInTick;
    struct TLeave {
        int& Depth;
        ~TLeave() { --Depth; }
    } leave{FInTick};
    if (!FDiscarded) {
        FDiscarded = true;
        // The object goes from the lists now; the controller comes back as a new one after its reboot.
        if (auto device = std::move(FDevice)) device->Discard();
        if (platform::ShowMessage) platform::ShowMessage(RebootManuallyText);
        return;
    }
    if (platform::Now() - FStarted > LimitMs) {
        FDone = true;
        FTimer.SetEnabled(false);
        return;
    }
    auto* server = devices::QVServer ? devices::QVServer() : nullptr;
    IPtr<devices::IDevice> device = server ? server->getDevicesSN(FPhyAddr) : IPtr<devices::IDevice>();
    if (!device) return;
    FDone = true;
    FTimer.SetEnabled(false);
    device->Update();
    platform::Post([] {
        if (auto* s = TarvexServer()) s->DropDoneHelpers();
    });
}

} // namespace devicelink
