// Feeds arbitrary packets to the transport of a show-memory controller's output, whose receiver
// holds the OSC delegate's methods: whatever a peer sends, only the master, the whole universe or a
// channel from 0 to 511 may change, and the storage interface's scene indices stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMXOutput.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"

namespace {

struct TRig {
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> Device;
    dmx::IPtr<dmx::IDMXStorageInterface> Storage;
    dmx::IPtr<osc::IOSCServer> Server;

    TRig() {
        osc::InstallOSCMethods();
        osc::InstallOSCServerList();
        osc::InstallOSCServers();
        dmx::InstallDMXInterfaces();
        dmx::InstallDMXOutput();
        dmx::InstallDMXOSC();
        Device = dmx::NewOSCShowOutput("127.0.0.1", 9000, 8000);
        Storage = foundation::Supports<dmx::IDMXStorageInterface>(Device);
        Server = foundation::Supports<osc::IOSCServer>(Device);
        Storage->SetActive(true);
        Storage->SetEditMode(true);
        Storage->SetOnDMXChanged([](int32_t ch, int32_t) {
            if (ch != dmx::DMXChMaster && ch != dmx::DMXChUniverse && (ch < 0 || ch >= dmx::DMXChannels))
                std::abort();
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TRig rig;
    rig.Server->ReceiveBytes(Data, Size);
    const int32_t scene = rig.Storage->GetSceneCurrent(), show = rig.Storage->GetShowEditing();
    if (scene < -1 || scene >= rig.Storage->GetScenesCount() || show < -1 ||
        show >= rig.Storage->GetShowCount())
        std::abort();
    return 0;
}
