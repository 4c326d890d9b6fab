// A device's information strings as the network delivers them: one "field=value" per line. The
// parse itself must never raise (only a listener may), and the device must stay consistent for
// the status and update code that reads it next.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
#include "devices/QV.Device.h"
#include "foundation/IoC.MsgServer.h"

using namespace devices;

namespace {

class TFuzzDevice : public TDevice {
public:
    using TDevice::ParseStrings;
    using TDevice::TDevice;
};

TStringsData Pairs(const uint8_t* Data, size_t Size) {
    TStringsData pairs;
    std::string text(reinterpret_cast<const char*>(Data), Size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            pairs.push_back({line, ""});
        else
            pairs.push_back({line.substr(0, eq), line.substr(eq + 1)});
        start = end + 1;
    }
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // For the whole run: never finalised.
    static auto* modules = new apps::TModuleSet({apps::parts::MsgServer(), apps::parts::DeviceTypes()});
    (void)modules;
    TDevInfo info;
    info.DevType = 5;
    info.Name = "PX-Fuzz";
    info.VAppCurrent = "4.1.2";
    auto* dev = foundation::Make<TFuzzDevice>(nullptr, info, foundation::NewMsgServer());
    IPtr<IDevice> ref(dev);

    const TStringsData pairs = Pairs(Data, Size);
    dev->ParseStrings(pairs);
    if (dev->GetStringsCount() != int32_t(pairs.size())) std::abort();
    for (int32_t i = 0; i < dev->GetStringsCount(); ++i)
        dev->getStringsPair(i);
    dev->RefreshFromNetwork(pairs);
    DeviceStateText(dev);
    DeviceStateColor(dev);
    dev->VAPP_CURRENT_MAJOR();
    return 0;
}
