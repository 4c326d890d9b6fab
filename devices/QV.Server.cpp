#include "devices/QV.Server.h"

#include <algorithm>

#include "osc/OSC.Utils.h"
#include "platform/ErrorBoundary.h"

namespace devices {

using foundation::OfferInterface;
using foundation::S_OK;

foundation::TEntryPoint<IQV_Server*()> QVServer{"QVServer"};

namespace {

// One object, so that at the end of the program the server goes before the media it lets go.
struct TModule {
    std::vector<IPtr<IQV_Media>> Media;
    IPtr<IQV_Server> Server;
};

TModule& Module() {
    static TModule m;
    return m;
}

std::vector<IPtr<IQV_Media>>& MediaList() {
    return Module().Media;
}

// Moved out before they go: a medium on its way out may look at the list.
void DropMedia() {
    auto media = std::move(MediaList());
    MediaList().clear();
    media.clear();
}

bool Same(IInterface* A, IInterface* B) {
    return foundation::SameObject(A, B);
}

} // namespace

TQV_Server::~TQV_Server() = default;

HRESULT TQV_Server::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IQV_Server>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TQV_Server::BeforeDestruction() {
    SetActive(false);
    ClearDevices();
    DropMedia();
    FDevNotifierList.clear();
}

IPtr<IDevice> TQV_Server::getDevices(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FDevicesList.size()) throw osc::EListError(Index);
    return FDevicesList[size_t(Index)];
}

IPtr<IDevice> TQV_Server::getDevicesSN(const std::string& SerialNumber) {
    for (const auto& d : FDevicesList)
        if (d->GetSerialNumber() == SerialNumber) return d;
    return {};
}

void TQV_Server::SetActive(bool Value) {
    if (Value) {
        FActive = true;
        if (StartHook && !FDeprecatedServer) FDeprecatedServer = StartHook(*this);
        SendDiscover();
        return;
    }
    FActive = false;
    ClearDevices();
    FDeprecatedServer.reset();
}

void TQV_Server::AddDevice(IDevice* ADevice) {
    if (!ADevice) return;
    // Counted first: a device fresh from its factory would go with the comparison's count. Its
    // identity is taken once, not again for every device listed.
    IPtr<IDevice> keep(ADevice);
    const auto identity = foundation::Supports<IInterface>(ADevice);
    for (const auto& d : FDevicesList)
        if (foundation::Supports<IInterface>(d.get()).get() == identity.get()) return;
    if (FDevicesList.size() >= size_t(MaxListedDevices)) return;
    FDevicesList.push_back(keep);
    Notify(keep.get(), dnAdded);
}

// Disconnecting may run the loop in place for seconds, while reports and sweeps arrive and may
// remove the same device: the list is searched again afterwards, so it leaves it only once.
void TQV_Server::RemoveDevice(IDevice* ADevice) {
    if (!ADevice || ADevice->IsRebooting()) return;
    IPtr<IDevice> keep(ADevice);
    keep->Disconnect();
    const auto identity = foundation::Supports<IInterface>(keep.get());
    auto it = std::find_if(FDevicesList.begin(), FDevicesList.end(), [&](const IPtr<IDevice>& d) {
        return foundation::Supports<IInterface>(d.get()).get() == identity.get();
    });
    if (it == FDevicesList.end()) return;
    FDevicesList.erase(it);
    Notify(keep.get(), dnRemoved);
}

void TQV_Server::ClearDevices() {
    while (!FDevicesList.empty()) {
        IPtr<IDevice> d = FDevicesList.front();
        FDevicesList.erase(FDevicesList.begin());
        Notify(d.get(), dnRemoved);
    }
}

void TQV_Server::SendDiscover() {
    if (FDeprecatedServer) FDeprecatedServer->SendDiscover();
    for (const auto& m : Medias())
        m->SendDiscover();
}

void TQV_Server::RegisterDeviceNotification(IQV_DeviceNotifier* ANotification) {
    if (!ANotification) return;
    if (std::find(FDevNotifierList.begin(), FDevNotifierList.end(), ANotification) != FDevNotifierList.end())
        return;
    FDevNotifierList.push_back(ANotification);
    // Over a copy: the notifier may add or remove devices while it hears of them; one removed
    // meanwhile it has heard of as removed already.
    const auto known = FDevicesList;
    for (const auto& d : known) {
        if (std::find(FDevNotifierList.begin(), FDevNotifierList.end(), ANotification) ==
            FDevNotifierList.end())
            return;
        if (!Listed(d.get())) continue;
        ANotification->DeviceNotify(this, d.get(), dnAdded);
    }
}

void TQV_Server::UnregisterDeviceNotification(IQV_DeviceNotifier* ANotification) {
    std::erase(FDevNotifierList, ANotification);
}

bool TQV_Server::Listed(IDevice* ADevice) const {
    return std::any_of(FDevicesList.begin(), FDevicesList.end(),
                       [&](const IPtr<IDevice>& d) { return Same(d.get(), ADevice); });
}

// Over a copy, passing by any notifier unregistered meanwhile: a notifier may unregister itself
// or another while it is told. A notifier may also remove or add the device again: the rest then
// heard the newer event from inside, and this one is out of date.
void TQV_Server::Notify(IDevice* ADevice, TDeviceNotification AAction) {
    const auto notifiers = FDevNotifierList;
    for (IQV_DeviceNotifier* n : notifiers) {
        if (Listed(ADevice) != (AAction == dnAdded)) return;
        if (std::find(FDevNotifierList.begin(), FDevNotifierList.end(), n) != FDevNotifierList.end())
            n->DeviceNotify(this, ADevice, AAction);
    }
}

void TQV_Server::RegisterMedia(IQV_Media* AMedia) {
    if (!AMedia) return;
    auto& list = MediaList();
    for (const auto& m : list)
        if (Same(m.get(), AMedia)) return;
    list.emplace_back(AMedia);
}

void TQV_Server::UnregisterMedia(IQV_Media* AMedia) {
    auto& list = MediaList();
    // Moved out first: the last reference may go here, and the medium unregisters itself again.
    std::vector<IPtr<IQV_Media>> gone;
    for (auto it = list.begin(); it != list.end();)
        if (Same(it->get(), AMedia)) {
            gone.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
}

std::vector<IPtr<IQV_Media>> TQV_Server::Medias() {
    return MediaList();
}

void InstallQVServer() {
    FinalizeQVServer();
    Module().Server = IPtr<IQV_Server>(foundation::Make<TQV_Server>());
    QVServer = [] { return Module().Server.get(); };
}

void FinalizeQVServer() {
    auto doomed = std::move(Module().Server);
    Module().Server = {};
    doomed = {};
    DropMedia(); // media created while no server was installed
}

} // namespace devices
