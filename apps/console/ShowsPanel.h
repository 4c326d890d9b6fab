// The shows and scenes area of the console's main window: the grids of the active output's show
// memory, play and stop-and-go with the speed, the edit mode with recording, stand and fade, and the
// memory's clear, backup and restore. Everything goes to the active output's show memory; without
// one the area is disabled.
#pragma once

#include <QWidget>

#include <functional>

#include "dmx/Intf.DMX.h"
#include "foundation/IntfClasses.h"
#include "ui/MidiMap.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace ui {
class TButtonsGrid;
class TFaderEngine;
class TTrackBar;
} // namespace ui

namespace console {

class TShowsPanel : public QWidget {
    Q_OBJECT
public:
    // The stand, fade and speed bars move through AEngine, which outlives the panel's use.
    TShowsPanel(ui::TFaderEngine& AEngine, QWidget* AParent);

    // The active output changed (AActive, or none): leaves edit mode, on the window and on the
    // device; enables the area for an output with show memory; locks while that output plays.
    void ActiveDeviceChanged(dmx::IDMXInterface* AActive);
    // The bound show memory reported what it plays or edits.
    void OnSceneEditACKed();

    bool EditMode() const { return FEditMode; }
    // The window's menu items.
    void ModeMIClick();
    void ClearMemoryMIClick();
    void SaveBackupMIClick();
    void RestoreMemoryMIClick();

    // A control surface presses one of the area's buttons (a show, Play, Go, STOP, Prev, Next), as a
    // click would: nothing happens while the button is disabled.
    void Press(const ui::TMidiTarget& ATarget);

    // For the window's own controls: the edit mode changed; a show started or stopped playing (the
    // live faders stay locked meanwhile); a button was clicked (for Learn).
    std::function<void(bool AEditMode)> OnEditModeChange;
    std::function<void(bool ALocked)> OnPlayingLock;
    std::function<void(const ui::TMidiTarget& ATarget)> OnTouched;

private:
    void CreateGrids();
    // The active output's show memory, or none (then every handler below does nothing).
    foundation::IPtr<dmx::IDMXStorageInterface> Storage();
    void SwitchEditMode(bool AEditMode);
    void ShowsGridChange();
    void ScenesGridChange();
    void ShowPlayButtonClick();
    void ShowPlayStpGoButtonClick();
    void ShowStopButtonClick();
    void ShowPrevButtonClick();
    void ShowNextButtonClick();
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

    ui::TFaderEngine& FEngine;

    // Controls, named as the window's designer names them (tests find them by these names).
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

    bool FEditMode = false;
    ui::TButtonsGrid* FShowsGrid = nullptr;
    ui::TButtonsGrid* FScenesGrid = nullptr;
};

} // namespace console
