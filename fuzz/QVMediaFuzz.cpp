// What the media take from the network: the strings of a DNS-SD announcement applied to a device's
// Ethernet interface (one "field=value" per line), and the bytes a USB bridge answers "/osc/info"
// with. The first byte chooses. Neither may raise, read past its input or create a device of a type
// the input does not name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devicelink/IPInfo.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Media.USB.h"
#include "devices/QV.Server.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/TestDeviceModel.h"

using namespace devices;

namespace {

class TFuzzBridge : public TUSBDevice {
public:
    static constexpr uint16_t ClassVID() { return QVUSBVendorID; }
    static constexpr uint16_t ClassPID() { return QVUSBProductID; }
    using TUSBDevice::TUSBDevice;
    bool IsOpened() override { return true; }
    void Feed(const uint8_t* Data, size_t Size) { DataReceived(Data, Size); }
};

struct TWorld {
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"192.168.1.10", "255.255.255.0"}}}}};
    TWorld() {
        testsupport::InstallDeviceStack<testsupport::dsUSB>(); // for the whole run: never finalised
        TUSBHandler::RegisterUSBDeviceClass(USBDeviceClassOf<TFuzzBridge>());
        testsupport::RegisterTestModel(40, true);
        CreateMedias();
    }
};

TStringsData Pairs(const uint8_t* Data, size_t Size) {
    TStringsData pairs;
    std::string text(reinterpret_cast<const char*>(Data), Size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        pairs.push_back(eq == std::string::npos ? TStringPair{line, ""}
                                                : TStringPair{line.substr(0, eq), line.substr(eq + 1)});
        start = end + 1;
    }
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TWorld world;
    if (Size == 0) return 0;
    if (Data[0] & 1) {
        IPtr<IDevice> device;
        CreateDeviceOfType(40, device);
        device->getHwIntfByMedia("Ethernet")->InitFromNetwork(Pairs(Data + 1, Size - 1));
        auto eth = foundation::Supports<IQV_Media_Intf_Ethernet>(device->getHwIntfByMedia("Ethernet"));
        (void)eth->IPPairUsed();
        (void)eth->IsActive();
    } else {
        TUSBHandler handler;
        handler.DeviceArrived(QVUSBVendorID, QVUSBProductID, "FUZZ");
        if (auto* bridge = dynamic_cast<TFuzzBridge*>(TUSBHandler::getUSBDevicesSN("FUZZ")))
            bridge->Feed(Data + 1, Size - 1);
        world.Loop.ProcessMessages();
        for (int32_t i = 0; i < QVServer()->GetDevicesCount(); ++i)
            if (QVServer()->getDevices(i)->DevType() != 40) __builtin_trap();
        handler.DeviceRemoved(QVUSBVendorID, QVUSBProductID, "FUZZ");
        QVServer()->SetActive(false);
    }
    return 0;
}
