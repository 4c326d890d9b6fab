#include "devices/QV.Media.USB.h"

#include <algorithm>

#include "devices/QV.Server.h"
#include "osc/SerialCODEC.h"
#include "platform/Loop.h"
#include "usb/D2XXUnit.h"

namespace devices {

using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;

namespace oscfp {
const osc::TOSCMethodFootprint Info{"/osc/info", "", "Info", "Ask the device for its information strings"};
}

namespace {

TQVMediaUSB* gUSB = nullptr;

bool Attached(const std::string& ASerialNumber) {
    if (ASerialNumber.empty()) return false;
    for (const auto& [pair, info] : TUSBHandler::Pairs())
        if (info.DevicesInfo.contains(ASerialNumber)) return true;
    return false;
}

// "key=value;key=value;...;": the part after the last ";" is dropped; a part without "=" names
// nothing and is passed by.
TStringsData SplitInfo(const std::string& AText) {
    TStringsData pairs;
    size_t from = 0;
    for (;;) {
        const size_t semi = AText.find(';', from);
        if (semi == std::string::npos) break;
        const std::string part = AText.substr(from, semi - from);
        const size_t eq = part.find('=');
        if (eq != std::string::npos) pairs.push_back({part.substr(0, eq), part.substr(eq + 1)});
        from = semi + 1;
    }
    return pairs;
}

std::string ValueOf(const TStringsData& APairs, const std::string& AKey) {
    for (const auto& p : APairs)
        if (p.Field == AKey) return p.Value;
    return {};
}

// A device for a bridge's answer, unless the server knows one with that address already.
void CreateFromReply(const std::string& AUSBSerial, const TStringsData& APairs) {
    IQV_Server* server = QVServer ? QVServer() : nullptr;
    // The bridge may have gone while the answer waited.
    if (!server || !Attached(AUSBSerial)) return;
    const std::string hardAddr = ValueOf(APairs, "hard_addr");
    if (server->getDevicesSN(hardAddr)) return;
    IPtr<IDevice> device = CreateAnnouncedDevice(ValueOf(APairs, "devtype"));
    if (!device) return;
    if (auto intf = device->getHwIntfByMedia("USB")) {
        intf->SetHardwareAddress(AUSBSerial);
        intf->SetReceivedStrings(true);
    }
    device->RefreshFromNetwork(APairs);
    server->AddDevice(device.get());
}

// The listed device whose USB transport talks through the bridge with this serial number.
IPtr<IDevice> ListedDeviceOn(const std::string& ASerialNumber) {
    IQV_Server* server = QVServer ? QVServer() : nullptr;
    if (!server) return {};
    for (int32_t i = 0; i < server->GetDevicesCount(); ++i) {
        IPtr<IDevice> d = server->getDevices(i);
        for (int32_t k = 0; k < d->GetHW_IntfCount(); ++k) {
            auto usb = Supports<osc::IOSCServer_USB>(d->getHwIntf(k)->GetOSCServer());
            if (usb && usb->GetSerialNumber() == ASerialNumber) return d;
        }
    }
    return {};
}

} // namespace

// ---- TQVIntf_USB

TQVIntf_USB::TQVIntf_USB(IDevice* ADevOwner) : TQVIntf(ADevOwner) {
    if (osc::CreateOSCServer_USB) FOSCServer = osc::CreateOSCServer_USB(nullptr);
}

HRESULT TQVIntf_USB::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IQV_Media_Intf_USB>(this, IID, Obj)) return S_OK;
    return TQVIntf::QueryOwnInterface(IID, Obj);
}

IPtr<IQV_Media> TQVIntf_USB::Media() {
    return IPtr<IQV_Media>(gUSB);
}

bool TQVIntf_USB::IsActive() {
    return Attached(FHardwareAddress);
}

void TQVIntf_USB::HardwareAddressChanged() {
    if (auto usb = Supports<osc::IOSCServer_USB>(FOSCServer)) usb->SetSerialNumber(FHardwareAddress);
}

// ---- TQVMediaUSB

// The read handler the medium sets on a bridge, recognisable so that it takes back only its own.
struct TQVMediaUSB::TReplyReader {
    TQVMediaUSB* Owner;
    void operator()(TUSBDevice* ASender, const TBytes& AData, int32_t& ADataRead) const {
        Owner->ReadReply(ASender, AData, ADataRead);
    }
};

TQVMediaUSB::TQVMediaUSB() {
    gUSB = this;
}

TQVMediaUSB::~TQVMediaUSB() {
    if (gUSB == this) gUSB = nullptr;
}

TQVMediaUSB* TQVMediaUSB::Current() {
    return gUSB;
}

HRESULT TQVMediaUSB::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IQV_Media>(this, IID, Obj) || OfferInterface<IUSBListener>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TQVMediaUSB::AfterConstructionSafe() {
    FListening = true;
    TUSBHandler::RegisterUSBListener(QVUSBVendorID, QVUSBProductID, this);
    TQV_Server::RegisterMedia(this);
}

void TQVMediaUSB::BeforeDestruction() {
    if (FListening) TUSBHandler::UnregisterUSBListener(this);
    FListening = false;
    DropReaders();
    if (gUSB == this) gUSB = nullptr;
}

void TQVMediaUSB::DropReaders() {
    for (const auto& ref : FReaders)
        if (TUSBDevice* d = ref.get()) {
            const auto* reader = d->OnReadData().target<TReplyReader>();
            if (reader && reader->Owner == this) d->SetOnReadData(nullptr);
        }
    FReaders.clear();
}

void TQVMediaUSB::DoUSBChanged(TUSBAction AAction, const TUSBDeviceInfo& AInfo) {
    if (AAction == uaInserted) {
        // A bridge that no class drives, or that did not open, cannot be asked anything.
        if (AInfo.Device) Arrived(AInfo.Device);
    } else {
        Removed(AInfo.SerialNumber);
    }
}

void TQVMediaUSB::Arrived(TUSBDevice* ADevice) {
    if (auto* ftdi = dynamic_cast<TFTD2XXDev*>(ADevice)) ftdi->SetFT_BaudRate(QVUSBBaudRate);
    // A listed device's USB transport hears of a replugged bridge first (the newest listener is
    // told first) and reads it already: its reader stays, and the answer goes to the device. The
    // transport of a device no longer listed (held elsewhere meanwhile) gives the bridge back.
    if (!ADevice->OnReadData() || !ListedDeviceOn(ADevice->SerialNumber())) {
        std::erase_if(FReaders, [&](const TUSBDeviceRef& r) { return !r.get() || r.get() == ADevice; });
        FReaders.emplace_back(ADevice);
        ADevice->SetFrameStart(osc::SerialFrameStart);
        ADevice->SetOnReadData(TReplyReader{this});
    }
    IPtr<osc::IOSCMethod> info = osc::CreateOSCMethod();
    info->FromFootprint(oscfp::Info);
    ADevice->WriteBytes(osc::SerialEncode(info->AsOSCBytes()));
}

void TQVMediaUSB::ReadReply(TUSBDevice* ASender, const TBytes& AData, int32_t& ADataRead) {
    TBytes payload;
    const size_t used = osc::SerialDecode(AData.data(), AData.size(), payload);
    ADataRead = int32_t(used);
    if (!used) return;
    try {
        IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
        m->FromOSCBytes(payload, false);
        if (m->GetOSCMethodAddress() != oscfp::Info.Address || m->GetOSCParameterCount() != 1) return;
        auto text = m->getParameters(0);
        if (text->GetParamType() != osc::opString) return;
        TStringsData pairs = SplitInfo(text->GetAsString());
        if (ValueOf(pairs, "hard_addr").empty() || ValueOf(pairs, "devtype").empty()) return;
        // Made once this handler has returned: the new device's USB transport takes the bridge's
        // read handler over, and a handler must not be replaced while it runs.
        platform::Post([serial = ASender->SerialNumber(), pairs = std::move(pairs)] {
            try {
                if (gUSB) CreateFromReply(serial, pairs);
            } catch (...) {
                // An answer the device model cannot take is ignored like a malformed one.
            }
        });
    } catch (...) {
        // Not an OSC message: ignored.
    }
}

void TQVMediaUSB::Removed(const std::string& ASerialNumber) {
    std::erase_if(FReaders, [&](const TUSBDeviceRef& r) {
        return !r.get() || r.get()->SerialNumber() == ASerialNumber;
    });
    if (IPtr<IDevice> found = ListedDeviceOn(ASerialNumber)) QVServer()->RemoveDevice(found.get());
}

} // namespace devices
