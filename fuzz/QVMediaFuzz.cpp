// What the media take from the network: the strings of a DNS-SD announcement applied to a device's
// Ethernet interface (one "field=value" per line), and the bytes a USB bridge answers "/osc/info"
// with. The first byte chooses. Neither may raise, read past its input or create a device of a type
// the input does not name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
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
        new apps::TModuleSet(
            apps::parts::DeviceStack<apps::parts::dpUSB>()); // for the whole run: never finalised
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

// Whether the bytes carry the part "devtype=40;" (or "040") as the medium reads the answer: at the
// start of the string (after the type tag's padding) or after another part. The framing leaves
// these characters as they are.
bool NamesType40(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    for (const char* part : {"devtype=40;", "devtype=040;"})
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            if (at > 0 && (text[at - 1] == ';' || text[at - 1] == '\0')) return true;
    return false;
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
        if (QVServer()->GetDevicesCount() > 0 && !NamesType40(Data + 1, Size - 1)) __builtin_trap();
        handler.DeviceRemoved(QVUSBVendorID, QVUSBProductID, "FUZZ");
        QVServer()->SetActive(false);
    }
    return 0;
}
