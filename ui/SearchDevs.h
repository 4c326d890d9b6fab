// The "Output Devices" window: the outputs of the output registry with the information of the device
// behind the selected one, activation of an output and the firmware update of an outdated device.
// Its creation switches device discovery on (DNS-SD registry, media, device server), and its timer
// asks for a new discovery every 5 s for as long as it exists.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "devices/Intf.QV.h"
#include "dmx/DMXOutput.h"
#include "dmx/Intf.DMX.h"
#include "platform/Loop.h"

class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;

namespace ui {

class TFormSearchDevs : public QDialog, public virtual devices::IQV_DeviceNotifier {
    Q_OBJECT
public:
    static constexpr const char* UpdateQuestion =
        "During the update process, don't disconnect neither the device nor the computer from the "
        "network.\r\nDon't turn off neither the device nor the computer.\r\n Are you sure?";
    static constexpr const char* DiscoveryOffText =
        "Devices on the network cannot be discovered: this computer has no usable IPv4 address, or "
        "port 5353 (multicast DNS) cannot be opened. USB outputs and outputs added by address still "
        "work.";

    // AOwner is the main window: it owns the window, which takes its style and opens centred on it.
    explicit TFormSearchDevs(QWidget* AOwner);
    ~TFormSearchDevs() override;

    // IInterface: the window is owned by its main window; references to it are not counted.
    foundation::HRESULT QueryInterface(const foundation::TGUID& IID, void** Obj) override;
    int32_t AddRef() override { return -1; }
    int32_t Release() override { return -1; }

    // IQV_DeviceNotifier: the window lists outputs; a device that has none (an older controller,
    // which carries no DMX role until its update moves it to the OSC firmware) gets an item of
    // its own, with its information and "Update".
    void DeviceNotify(devices::IQV_Server* Sender, devices::IDevice* Device,
                      devices::TDeviceNotification Action) override;

    // The registry's active output, or none.
    dmx::IDMXInterface* ActiveDevice() const;
    foundation::TNotifyEvent OnActiveDeviceChanged;
    bool GetAutoActivate() const { return FAutoActivate; }
    void SetAutoActivate(bool Value);
    // Activates, once, the first output whose hardware identification or name is AID: one listed
    // now, or the first one that registers later. An empty text cancels the wish.
    void ActivateWhenListed(const std::string& AID);

    // Controls, named as the window's designer names them (tests find them by these names).
    QListWidget* ListBox1;
    QListWidget* ListBox2;
    QSplitter* Splitter1;
    QPushButton* RefreshButton;
    QPushButton* ActivateButton;
    QPushButton* UpdateButton;
    QLabel* ActiveDevLabel;
    platform::TTimer RefreshTimer{5000};

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void ListBox1Change();
    void ActivateButtonClick();
    void RefreshButtonClick();
    void RefreshTimerTimer();
    void UpdateButtonClick();

private:
    void StartDiscovery();
    void Refresh();
    // Runs a step of discovery; the first failure is reported, later ones are not.
    void ReportOnce(const std::function<void()>& ADiscovery);
    void ShowDeviceInfo();
    void RefreshControls();
    void ActiveInterfaceChange();
    void InterfaceChange(dmx::IDMXNamedInterface* AInterface, dmx::TDMXInterfaceEvent AEvent);
    void AddItem(dmx::IDMXNamedInterface* AInterface);
    // The last item that carries AInterface, or -1.
    int ItemOf(dmx::IDMXNamedInterface* AInterface) const;
    dmx::IDMXNamedInterface* Selected() const;
    // The device of the selected item when it is a device without an output, still listed.
    foundation::IPtr<devices::IDevice> SelectedDevice() const;
    // The last item that carries the device without an output ADevice, or -1.
    int ItemOfDevice(devices::IDevice* ADevice) const;
    void ShowDeviceLines(devices::IDevice* ADevice);
    // The first listed device of the server that is the same object as AEntry.
    foundation::IPtr<devices::IDevice> DeviceOf(dmx::IDMXNamedInterface* AEntry) const;
    // Makes AInterface the active output. A transport that cannot start (its port is taken) is
    // reported once and leaves no output active.
    void Activate(dmx::IDMXInterface* AInterface);
    // An output that has just registered is not usable yet (its device has not been given its
    // address): the activation is asked for one loop turn later, and only when it still applies.
    void PostActivation(dmx::IDMXNamedInterface* AInterface);
    void CheckActivateID(dmx::IDMXNamedInterface* AInterface);

    // True while the selected entry's device is having its firmware replaced: neither activated
    // nor updated again until that ends.
    bool IsBeingUpdated(dmx::IDMXNamedInterface* AEntry) const;

    bool FAutoActivate = false;
    std::string FActivateID;
    // The device this window is updating, from before its update starts until it has ended.
    devices::IDevice* FUpdating = nullptr;
    bool FDiscoveryFaultShown = false;
    foundation::IPtr<devices::IQV_Server> FServer;
    // Cleared when the window goes, so that activations it posted find nothing to do.
    std::shared_ptr<TFormSearchDevs*> FSelf;
};

} // namespace ui
