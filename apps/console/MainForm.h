// The console's main window: 24 channel faders paged over the 512 channels of the active output,
// the master, "All Full", "All Zero", "BlackOut", the binding to the active output with its
// acknowledgements, and the shows and scenes kept in the memory of an output that has one (their
// panel). The fader engine does the work; the window lays out and wires.
#pragma once

#include <QMainWindow>

#include <array>
#include <vector>

#include "apps/console/ShowsPanel.h"
#include "dmx/Intf.DMX.h"
#include "foundation/IntfClasses.h"
#include "ui/FaderEngine.h"
#include "ui/MidiSurface.h"

class QAction;
class QGroupBox;
class QCloseEvent;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QWidget;

namespace ui {
class TFormSearchDevs;
} // namespace ui

namespace scheduler {
class TFormEventsLauncher;
} // namespace scheduler

namespace console {

class TFormMidi;

using foundation::IPtr;

// A fader and the value label under it.
struct TChannelView {
    QSlider* ChTrackBar = nullptr;
    QLabel* ChValueLabel = nullptr;
    static TChannelView Create(QSlider* ATrackBar, QLabel* ALabel) { return {ATrackBar, ALabel}; }
    void SetValue(int AValue);
};

inline constexpr int FadersPerPage = 24;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // Binds the window to the registry's active output (or shows that there is none).
    void ActiveDeviceChanged();

    int InitialChannel() const { return FEngine.InitialChannel(); }
    // The output devices window, created with this window and owned by it.
    ui::TFormSearchDevs* SearchDevs() const { return FSearchDevs; }
    // The outputs added by address, kept until the window goes.
    const std::vector<IPtr<dmx::IDMXNamedInterfaceDelegate>>& AddedOutputs() const { return FAddedOutputs; }

    // The process's scheduler window (made on first use), with the status lamp following it.
    scheduler::TFormEventsLauncher* EventsScheduler();

    // The MIDI box beside the faders; its ports are chosen in Edit > "MIDI…" or with --midi.
    ui::TMidiSurface& Midi() { return *FMidi; }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildControls();
    void BuildMenus();
    void FormCreate();
    void FormDestroy();

    void TrackBar1Change(QObject* Sender, double X);
    void NextPageButtonClick();
    void PrevPageButtonClick();
    void RefreshShownFaders();
    void ShowValue(int AFader, int AValue);
    void Button1Click();
    void Button3Click();
    void BlackOutButtonClick();
    void OnOutputBound(dmx::IDMXInterface* AActive);
    void OnSceneEditACKed();
    void ArtNetMIClick();
    void MenuItem2Click();
    void OutputMIClick();
    void AddDeviceMIClick();
    void EventsLauncherMIClick();
    void MidiMIClick();
    void MidiAction(const ui::TMidiTarget& ATarget);
    void ShowLamps();
    void ShowEventsStatus(bool AExecuting);
    void DetachEventsScheduler();
    // False when the user chose to keep the program running.
    bool FormCloseQuery();

    // Controls, named as the window's designer names them (tests find them by these names).
    QLabel* InfoLabel = nullptr;
    QLabel* EventsStatusLabel = nullptr;
    QLabel* EventsStatusCircle = nullptr;
    QGroupBox* ChannelsGroup = nullptr;
    QSlider* MasterTrackBar = nullptr;
    QLabel* MasterValueLabel = nullptr;
    std::array<QWidget*, FadersPerPage> Panels{};
    std::array<QSlider*, FadersPerPage> TrackBars{};
    std::array<QLabel*, FadersPerPage> ValueLabels{};
    std::array<QLabel*, FadersPerPage> Labels{};
    QPushButton* Button1 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* PrevPageButton = nullptr;
    QPushButton* NextPageButton = nullptr;
    QPushButton* BlackOutButton = nullptr;
    QWidget* LiveDMXLayout = nullptr;
    TShowsPanel* ShowsScenesLayout = nullptr;
    QAction* ModeMI = nullptr;
    QAction* ExitMI = nullptr;
    QMenu* MemoryMI = nullptr;
    QAction* ClearMemoryMI = nullptr;
    QAction* BackupMemoriMI = nullptr;
    QAction* RestoreMemoryMI = nullptr;
    QAction* ArtNetMI = nullptr;
    QAction* MidiMI = nullptr;
    QAction* OutputMI = nullptr;
    QAction* AddDeviceMI = nullptr;
    QAction* EventsLauncherMI = nullptr;
    QAction* MenuItem2 = nullptr;

    // Behind the faders and the shows panel's bars; it lets go of the bound output when it goes.
    ui::TFaderEngine FEngine{{.Faders = FadersPerPage}};
    std::array<TChannelView, FadersPerPage> FChannels{};
    TChannelView FMaster;
    ui::TFormSearchDevs* FSearchDevs = nullptr;
    // After the engine, whose fader values it follows; the ports close with it.
    std::unique_ptr<ui::TMidiSurface> FMidi;
    TFormMidi* FFormMidi = nullptr; // made on first use, owned by this window
    std::vector<IPtr<dmx::IDMXNamedInterfaceDelegate>> FAddedOutputs;
};

} // namespace console
