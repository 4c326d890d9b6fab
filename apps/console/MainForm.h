// The console's main window: 24 channel faders paged over the 512 channels of the active output,
// the master, "All Full", "All Zero", "BlackOut", the binding to the active output with its
// acknowledgements, and the shows and scenes kept in the memory of an output that has one (play,
// step, edit mode with recording, memory clear, backup and restore).
#pragma once

#include <QMainWindow>

#include <array>
#include <deque>
#include <vector>

#include "dmx/Intf.DMX.h"
#include "foundation/IntfClasses.h"
#include "platform/Loop.h"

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
class TButtonsGrid;
class TTrackBar;
} // namespace ui

namespace scheduler {
class TFormEventsLauncher;
} // namespace scheduler

namespace console {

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

    int InitialChannel() const { return FInitialChannel; }
    // The output devices window, created with this window and owned by it.
    ui::TFormSearchDevs* SearchDevs() const { return FSearchDevs; }
    // The outputs added by address, kept until the window goes.
    const std::vector<IPtr<dmx::IDMXNamedInterfaceDelegate>>& AddedOutputs() const { return FAddedOutputs; }

    // The process's scheduler window (made on first use), with the status lamp following it.
    scheduler::TFormEventsLauncher* EventsScheduler();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildControls();
    void BuildMenus();
    void FormCreate();
    void FormDestroy();
    void Unbind();

    void TrackBar1Change(QObject* Sender, double X);
    void SendChange(int Tag, int Channel, double X);
    void TimeOutTimerTimer();
    void NextPageButtonClick();
    void PrevPageButtonClick();
    void RefreshShownFaders();
    void Button1Click();
    void Button3Click();
    void BlackOutButtonClick();
    void OnDMXACKed(int32_t AChannel, int32_t AValue);
    void ArtNetMIClick();
    void MenuItem2Click();
    void OutputMIClick();
    void AddDeviceMIClick();
    void EventsLauncherMIClick();
    void ShowEventsStatus(bool AExecuting);
    void DetachEventsScheduler();
    // False when the user chose to keep the program running.
    bool FormCloseQuery();

    // Shows and scenes.
    void BuildShowsScenes(QWidget* AParent);
    void CreateGrids();
    // The active output's show memory, or none (then every handler below does nothing).
    IPtr<dmx::IDMXStorageInterface> Storage();
    void EnableDeviceControls(bool AStorage, bool AArtNet);
    void ModeMIClick();
    void SwitchEditMode(bool AEditMode);
    void ShowsGridChange();
    void ScenesGridChange();
    void ShowPlayButtonClick();
    void ShowPlayStpGoButtonClick();
    void ShowStopButtonClick();
    void ShowPrevButtonClick();
    void ShowNextButtonClick();
    void ShowSpeedTBChange();
    void Button5Click();
    void LockForPlaying(bool AStopAndGo);
    void UnlockPlaying();
    void EditPrevButtonClick();
    void EditNextButtonClick();
    void LiveButtonClick();
    void DelShowButtonClick();
    void DelSceneButtonClick();
    void RecButtonClick();
    void AddButtonClick();
    void OnSceneEditACKed();
    void ClearMemoryMIClick();
    void SaveBackupMIClick();
    void RestoreMemoryMIClick();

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
    QWidget* ShowsScenesLayout = nullptr;
    QGroupBox* ShowsGroupBox = nullptr;
    QWidget* PlayShowLayout = nullptr;
    QPushButton* ShowPlayButton = nullptr;
    QPushButton* ShowPlayStpGoButton = nullptr;
    QPushButton* ShowStopButton = nullptr;
    QPushButton* ShowPrevButton = nullptr;
    QPushButton* ShowNextButton = nullptr;
    QWidget* SpeedPanel = nullptr;
    ui::TTrackBar* ShowSpeedTB = nullptr;
    QLabel* ShowSpeedLabel = nullptr;
    QGroupBox* ScenesGroupBox = nullptr;
    QWidget* PlaySceneLayout = nullptr;
    QPushButton* Button5 = nullptr;
    QGroupBox* EditGB = nullptr;
    QPushButton* EditPrevButton = nullptr;
    QPushButton* EditNextButton = nullptr;
    QPushButton* LiveButton = nullptr;
    QPushButton* DelShowButton = nullptr;
    QPushButton* DelSceneButton = nullptr;
    QPushButton* RecButton = nullptr;
    QPushButton* AddButton = nullptr;
    ui::TTrackBar* StandTB = nullptr;
    QLabel* StandLabel = nullptr;
    ui::TTrackBar* FadeTB = nullptr;
    QLabel* FadeLabel = nullptr;
    QAction* ModeMI = nullptr;
    QAction* ExitMI = nullptr;
    QMenu* MemoryMI = nullptr;
    QAction* ClearMemoryMI = nullptr;
    QAction* BackupMemoriMI = nullptr;
    QAction* RestoreMemoryMI = nullptr;
    QAction* ArtNetMI = nullptr;
    QAction* OutputMI = nullptr;
    QAction* AddDeviceMI = nullptr;
    QAction* EventsLauncherMI = nullptr;
    QAction* MenuItem2 = nullptr;
    platform::TTimer TimeOutTimer{10};

    std::array<TChannelView, FadersPerPage> FChannels{};
    TChannelView FMaster;
    int FInitialChannel = 0;
    bool FDMXChanging = false;
    bool FEditMode = false;
    ui::TButtonsGrid* FShowsGrid = nullptr;
    ui::TButtonsGrid* FScenesGrid = nullptr;
    ui::TFormSearchDevs* FSearchDevs = nullptr;
    std::vector<IPtr<dmx::IDMXNamedInterfaceDelegate>> FAddedOutputs;

    // The interface whose events this window subscribed to; always the registry's active one,
    // so it is unsubscribed before it can go away.
    dmx::IDMXInterface* FBound = nullptr;

    // Changes that fell inside the 10 ms window: sent one per interval once it ends, with the
    // value the user left, so the last move of a fast gesture is never lost. One entry per
    // channel (a fader moved, paged and moved again has two), and only for the output that was
    // active when they were made.
    struct TPendingChange {
        int Tag;
        int Channel; // resolved when the user moved it: paging meanwhile must not retarget it
        double X;
    };
    std::deque<TPendingChange> FPending;
    dmx::IDMXInterface* FPendingFor = nullptr; // compared only, never called
};

} // namespace console
