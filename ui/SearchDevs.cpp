#include "ui/SearchDevs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "devices/DNSSD.Multicast.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Server.h"
#include "dmx/DMX.ArtNet.Nodes.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "uiseams/Dialogs.h"

namespace ui {

using devices::IDevice;
using dmx::DMXOutput;
using dmx::IDMXInterface;
using dmx::IDMXNamedInterface;
using foundation::IPtr;
using foundation::Supports;
using platform::Guard;

namespace {

constexpr int ReferenceRole = Qt::UserRole;
// Items of devices without an output carry the device's identity instead.
constexpr int DeviceRole = Qt::UserRole + 1;

// The registry lists an entry by the reference it registered with: an item is checked against
// the list before it is used, so that an entry that left meanwhile is never called.
bool IsListed(IDMXNamedInterface* AEntry) {
    auto* output = DMXOutput();
    if (!output || !AEntry) return false;
    for (int32_t i = 0; i < output->GetDMXInterfaceCount(); ++i)
        if (output->getDMXInterface(i) == AEntry) return true;
    return false;
}

IPtr<foundation::IIaAObject> RootOf(foundation::IInterface* AIntf) {
    return Supports<foundation::IIaAObject>(AIntf);
}

} // namespace

TFormSearchDevs::TFormSearchDevs(QWidget* AOwner)
    : QDialog(AOwner), FSelf(std::make_shared<TFormSearchDevs*>(this)) {
    setObjectName("FormSearchDevs");
    setWindowTitle("Output Devices");
    resize(342, 262);
    if (AOwner) {
        setStyleSheet(AOwner->styleSheet());
        setPalette(AOwner->palette());
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);
    auto pane = [this](const char* labelName, const char* caption, const char* listName) {
        auto* w = new QWidget(Splitter1);
        w->setMinimumWidth(20); // the splitter's minimum size
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(4, 4, 4, 4);
        auto* label = new QLabel(caption, w);
        label->setObjectName(labelName);
        auto* list = new QListWidget(w);
        list->setObjectName(listName);
        l->addWidget(label);
        l->addWidget(list, 1);
        Splitter1->addWidget(w);
        return list;
    };
    ListBox1 = pane("Label1", "Devices", "ListBox1");
    ListBox2 = pane("Label2", "Device Info", "ListBox2");
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({161, 342 - 161 - 5});
    layout->addWidget(Splitter1, 1);

    auto* band = new QWidget(this);
    band->setObjectName("Panel1");
    band->setFixedHeight(69);
    auto* bandLayout = new QVBoxLayout(band);
    auto* buttons = new QHBoxLayout();
    auto button = [band, buttons](const char* name, const char* caption, bool enabled) {
        auto* b = new QPushButton(caption, band);
        b->setObjectName(name);
        b->setEnabled(enabled);
        buttons->addWidget(b);
        return b;
    };
    RefreshButton = button("RefreshButton", "Refresh", true);
    ActivateButton = button("ActivateButton", "Activate", false);
    UpdateButton = button("UpdateButton", "Update", false);
    bandLayout->addLayout(buttons);
    ActiveDevLabel = new QLabel("Active Device: ", band);
    ActiveDevLabel->setObjectName("ActiveDevLabel");
    ActiveDevLabel->setWordWrap(false);
    ActiveDevLabel->setVisible(false);
    bandLayout->addWidget(ActiveDevLabel);
    layout->addWidget(band);

    connect(ListBox1, &QListWidget::currentRowChanged, this, Guard([this] { ListBox1Change(); }));
    connect(RefreshButton, &QPushButton::clicked, this, Guard([this] { RefreshButtonClick(); }));
    connect(ActivateButton, &QPushButton::clicked, this, Guard([this] { ActivateButtonClick(); }));
    connect(UpdateButton, &QPushButton::clicked, this, Guard([this] { UpdateButtonClick(); }));
    RefreshTimer.OnTimer = [this] { RefreshTimerTimer(); };

    FormCreate();
    RefreshTimer.SetEnabled(true);
}

TFormSearchDevs::~TFormSearchDevs() {
    FormDestroy();
}

foundation::HRESULT TFormSearchDevs::QueryInterface(const foundation::TGUID& IID, void** Obj) {
    if (foundation::OfferInterface<devices::IQV_DeviceNotifier>(this, IID, Obj) ||
        foundation::OfferInterface<foundation::IInterface>(static_cast<devices::IQV_DeviceNotifier*>(this),
                                                           IID, Obj))
        return foundation::S_OK;
    *Obj = nullptr;
    return foundation::E_NOINTERFACE;
}

void TFormSearchDevs::DeviceNotify(devices::IQV_Server*, IDevice* ADevice,
                                   devices::TDeviceNotification AAction) {
    if (!ADevice || Supports<IDMXNamedInterface>(ADevice)) return; // its output has the item
    const auto identity = QVariant::fromValue(reinterpret_cast<quintptr>(RootOf(ADevice).get()));
    if (AAction == devices::dnRemoved) {
        if (const int i = ItemOfDevice(ADevice); i >= 0) delete ListBox1->takeItem(i);
        return;
    }
    if (ItemOfDevice(ADevice) >= 0) return;
    auto* item =
        new QListWidgetItem(QString::fromStdString(ADevice->GetName() + " (" + ADevice->GetNameType() + ")"));
    item->setData(DeviceRole, identity);
    ListBox1->addItem(item);
}

int TFormSearchDevs::ItemOfDevice(IDevice* ADevice) const {
    const auto identity = QVariant::fromValue(reinterpret_cast<quintptr>(RootOf(ADevice).get()));
    for (int i = ListBox1->count() - 1; i >= 0; --i)
        if (ListBox1->item(i)->data(DeviceRole) == identity) return i;
    return -1;
}

IPtr<IDevice> TFormSearchDevs::SelectedDevice() const {
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item || !FServer) return {};
    const QVariant identity = item->data(DeviceRole);
    if (!identity.isValid()) return {};
    // The item's device only while the server still lists it.
    for (int32_t i = 0; i < FServer->GetDevicesCount(); ++i) {
        IPtr<IDevice> device = FServer->getDevices(i);
        if (device && QVariant::fromValue(reinterpret_cast<quintptr>(RootOf(device.get()).get())) == identity)
            return device;
    }
    return {};
}

void TFormSearchDevs::ShowDeviceLines(IDevice* ADevice) {
    const std::pair<const char*, std::string> lines[] = {
        {"Name", ADevice->GetName()},
        {"Model", ADevice->GetNameType()},
        {"Group", ADevice->GetGroup()},
        {"Serial Number", ADevice->GetSerialNumber()},
        {"Firmware", ADevice->GetVApp()},
        {"Boot Loader", std::to_string(ADevice->GetVBoot())},
        {"State", devices::DeviceStateText ? devices::DeviceStateText(ADevice) : std::string()},
    };
    for (const auto& [field, value] : lines)
        ListBox2->addItem(QString::fromStdString(std::string(field) + ": " + value));
}

void TFormSearchDevs::FormCreate() {
    // The DNS-SD registry and the media, when the program has a device server to discover for.
    // Discovery that cannot start must not keep the window, and with it the USB outputs and the
    // outputs added by address, from working.
    if (devices::QVServer && devices::QVServer()) platform::Guarded([this] { StartDiscovery(); });
    // Art-Net nodes answer ArtPoll, where the program polls for them.
    if (dmx::StartArtNetDiscovery) platform::Guarded([] { dmx::StartArtNetDiscovery(); });
    // The output registry's events are the window's from now on.
    if (auto* output = DMXOutput()) {
        output->OnActiveInterfaceChange = [this](void*) { ActiveInterfaceChange(); };
        output->OnInterfaceChange = [this](dmx::TDMXOutput*, IDMXNamedInterface* AInterface,
                                           dmx::TDMXInterfaceEvent AEvent) {
            InterfaceChange(AInterface, AEvent);
        };
    }
    // The server tells the window of its devices and looks for more.
    if (devices::QVServer) FServer = devices::QVServer();
    if (FServer) {
        FServer->RegisterDeviceNotification(this);
        ReportOnce([this] { FServer->SetActive(true); });
        Refresh();
    }
    // A second discovery, as "Refresh" asks for one.
    Refresh();
    // The outputs there are already.
    if (auto* output = DMXOutput())
        for (int32_t i = 0; i < output->GetDMXInterfaceCount(); ++i)
            AddItem(output->getDMXInterface(i));
}

void TFormSearchDevs::StartDiscovery() {
    // One registry and one set of media per process, whatever number of windows.
    const bool first = !devices::TDNSServices::Instance();
    devices::TDNSServices::CreateClass(2);
    if (devices::TQV_Server::Medias().empty()) {
        devices::WatchManualDevices(); // before the media: a manual device leaves before its successor comes
        if (devices::CreateMedias) devices::CreateMedias();
    }
    auto* services = devices::TDNSServices::Instance();
    if (first && services && !services->ServicesBrowser().Multicast().Listening() && !FDiscoveryFaultShown) {
        FDiscoveryFaultShown = true;
        // Told once the program runs: the start-up goes on meanwhile.
        platform::Post([] {
            if (platform::ShowMessage) platform::ShowMessage(DiscoveryOffText);
        });
    }
}

void TFormSearchDevs::FormDestroy() {
    RefreshTimer.SetEnabled(false);
    *FSelf = nullptr;
    if (auto* output = DMXOutput()) {
        output->OnActiveInterfaceChange = nullptr;
        output->OnInterfaceChange = nullptr;
    }
    // The server must never call a window that is gone.
    if (FServer) FServer->UnregisterDeviceNotification(this);
    FServer.reset();
}

void TFormSearchDevs::Refresh() {
    if (FServer) ReportOnce([this] { FServer->SendDiscover(); });
}

void TFormSearchDevs::ReportOnce(const std::function<void()>& ADiscovery) {
    try {
        ADiscovery();
    } catch (...) {
        // A network that fails every 5 s is told once, not every 5 s.
        if (FDiscoveryFaultShown) return;
        FDiscoveryFaultShown = true;
        platform::HandleException(std::current_exception());
    }
}

void TFormSearchDevs::RefreshButtonClick() {
    Refresh();
}

void TFormSearchDevs::RefreshTimerTimer() {
    Refresh();
}

IDMXInterface* TFormSearchDevs::ActiveDevice() const {
    return DMXOutput() ? DMXOutput()->GetActiveDMXInterface() : nullptr;
}

IDMXNamedInterface* TFormSearchDevs::Selected() const {
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item) return nullptr;
    auto* entry = reinterpret_cast<IDMXNamedInterface*>(item->data(ReferenceRole).value<quintptr>());
    return IsListed(entry) ? entry : nullptr;
}

void TFormSearchDevs::AddItem(IDMXNamedInterface* AInterface) {
    if (!AInterface) return;
    auto* item = new QListWidgetItem(QString::fromStdString(AInterface->GetName()));
    item->setData(ReferenceRole, QVariant::fromValue(reinterpret_cast<quintptr>(AInterface)));
    ListBox1->addItem(item);
}

IPtr<IDevice> TFormSearchDevs::DeviceOf(IDMXNamedInterface* AEntry) const {
    if (!FServer || !AEntry) return {};
    const auto root = RootOf(AEntry);
    if (!root) return {};
    for (int32_t i = 0; i < FServer->GetDevicesCount(); ++i) {
        IPtr<IDevice> device = FServer->getDevices(i);
        if (device && Supports<IDMXNamedInterface>(device) && RootOf(device.get()) == root) return device;
    }
    return {};
}

void TFormSearchDevs::ListBox1Change() {
    ShowDeviceInfo();
    RefreshControls();
}

void TFormSearchDevs::ShowDeviceInfo() {
    ListBox2->clear();
    if (auto own = SelectedDevice()) {
        ShowDeviceLines(own.get());
        return;
    }
    auto device = Supports<IDevice>(Selected());
    if (!device) {
        // An output of no device (an Art-Net node's port) may still have lines to show.
        if (auto info = Supports<dmx::IDMXOutputInfo>(Selected()))
            for (const auto& [field, value] : info->GetInfoLines())
                ListBox2->addItem(QString::fromStdString(field + ": " + value));
        return;
    }
    for (int32_t i = 0; i < device->GetStringsCount(); ++i) {
        const auto pair = device->getStringsPair(i);
        ListBox2->addItem(QString::fromStdString(pair.Field + ": " + pair.Value));
    }
}

bool TFormSearchDevs::IsBeingUpdated(IDMXNamedInterface* AEntry) const {
    const auto device = DeviceOf(AEntry);
    return device && (device.get() == FUpdating || device->IsBeingUpdated());
}

void TFormSearchDevs::RefreshControls() {
    IDMXNamedInterface* entry = Selected();
    auto intf = Supports<IDMXInterface>(entry);
    // The update runs the loop in place and the progress window leaves this one usable.
    const bool updating = IsBeingUpdated(entry);
    ActivateButton->setEnabled(intf && !intf->GetActive() && !updating);

    if (IDMXInterface* active = ActiveDevice()) {
        ActiveDevLabel->setText("Active Device: " + QString::fromStdString(active->GetName()));
        ActiveDevLabel->setVisible(true);
    } else {
        ActiveDevLabel->setVisible(false);
    }

    UpdateButton->setEnabled(false);
    auto device = DeviceOf(entry);
    if (!device) device = SelectedDevice();
    if (device)
        UpdateButton->setEnabled(device.get() != FUpdating && !device->IsBeingUpdated() &&
                                 device->State().Has(devices::dsIsNotUpdated));
}

void TFormSearchDevs::Activate(IDMXInterface* AInterface) {
    auto* output = DMXOutput();
    if (!output) return;
    // The device being updated takes no DMX until its update has ended, whoever asks: the button,
    // automatic activation or the output named at start-up.
    if (AInterface && IsBeingUpdated(Supports<IDMXNamedInterface>(AInterface).get())) return;
    try {
        output->SetActiveDMXInterface(AInterface);
    } catch (...) {
        const auto error = std::current_exception();
        // The interface has already stepped back; the registry must say so too.
        try {
            if (output->GetActiveDMXInterface() == AInterface) output->SetActiveDMXInterface(nullptr);
        } catch (...) {
        }
        platform::HandleException(error);
    }
}

void TFormSearchDevs::ActivateButtonClick() {
    IDMXNamedInterface* entry = Selected();
    if (IsBeingUpdated(entry)) return;
    if (auto intf = Supports<IDMXInterface>(entry)) Activate(intf.get());
}

void TFormSearchDevs::ActiveInterfaceChange() {
    RefreshControls();
    if (OnActiveDeviceChanged) OnActiveDeviceChanged(this);
}

void TFormSearchDevs::InterfaceChange(IDMXNamedInterface* AInterface, dmx::TDMXInterfaceEvent AEvent) {
    if (AEvent == dmx::deAdded) {
        // A discovered controller's output registers before the report that names the device
        // reached it: listed at once, every controller would read as its type. The item is added,
        // and the output compared with the one asked for, a loop turn later, with the name and
        // hardware address the output has then.
        platform::Post([self = FSelf, AInterface] {
            TFormSearchDevs* form = *self;
            if (!form || !IsListed(AInterface)) return;
            if (form->ItemOf(AInterface) < 0) form->AddItem(AInterface);
            form->CheckActivateID(AInterface);
        });
        if (FAutoActivate && !ActiveDevice() && Supports<IDMXInterface>(AInterface))
            PostActivation(AInterface);
        return;
    }
    if (const int i = ItemOf(AInterface); i >= 0) delete ListBox1->takeItem(i);
}

int TFormSearchDevs::ItemOf(IDMXNamedInterface* AInterface) const {
    const auto ref = QVariant::fromValue(reinterpret_cast<quintptr>(AInterface));
    for (int i = ListBox1->count() - 1; i >= 0; --i)
        if (ListBox1->item(i)->data(ReferenceRole) == ref) return i;
    return -1;
}

void TFormSearchDevs::PostActivation(IDMXNamedInterface* AInterface) {
    platform::Post([self = FSelf, AInterface] {
        TFormSearchDevs* form = *self;
        if (!form || !IsListed(AInterface) || form->ActiveDevice()) return;
        if (auto intf = Supports<IDMXInterface>(AInterface)) form->Activate(intf.get());
    });
}

void TFormSearchDevs::SetAutoActivate(bool Value) {
    if (Value == FAutoActivate) return;
    FAutoActivate = Value;
    auto* output = DMXOutput();
    if (!Value || !output || ActiveDevice() || output->GetDMXInterfaceCount() == 0) return;
    if (auto intf = Supports<IDMXInterface>(output->getDMXInterface(0))) Activate(intf.get());
}

void TFormSearchDevs::ActivateWhenListed(const std::string& AID) {
    FActivateID = AID;
    if (auto* output = DMXOutput())
        for (int32_t i = 0; i < output->GetDMXInterfaceCount() && !FActivateID.empty(); ++i)
            CheckActivateID(output->getDMXInterface(i));
}

void TFormSearchDevs::CheckActivateID(IDMXNamedInterface* AInterface) {
    if (FActivateID.empty() || !AInterface) return;
    const auto info = Supports<dmx::IDMXOutputInfo>(AInterface);
    if (AInterface->GetHardwareID() != FActivateID && AInterface->GetName() != FActivateID &&
        !(info && info->GetActivationName() == FActivateID))
        return;
    FActivateID.clear(); // once: a later output of that name is left alone
    PostActivation(AInterface);
}

void TFormSearchDevs::UpdateButtonClick() {
    IDMXNamedInterface* entry = Selected();
    // Counted for the whole update: the loop runs in place for minutes, and the server may let
    // the device go meanwhile.
    IPtr<IDevice> device = SelectedDevice();
    if (!entry && !device) return;
    if (FServer && entry) {
        const auto root = RootOf(entry);
        for (int32_t i = 0; i < FServer->GetDevicesCount() && !device; ++i) {
            IPtr<IDevice> d = FServer->getDevices(i);
            if (d && root && RootOf(d.get()) == root) device = d;
        }
    }
    if (!device || device->IsUpdated() || device->IsBeingUpdated() || FUpdating) return;
    if (!AskYesNoWarning || !AskYesNoWarning(UpdateQuestion)) return;
    Activate(nullptr);
    FUpdating = device.get();
    RefreshControls();
    try {
        device->Update();
    } catch (...) {
        FUpdating = nullptr;
        throw;
    }
    FUpdating = nullptr;
    // The selection is read again: the output may have left the list during the update.
    RefreshControls();
    ShowDeviceInfo();
}

} // namespace ui
