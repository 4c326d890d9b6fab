/*
 * Builds the shows and scenes panel and routes its buttons, grids and bars to the show memory of
 * the engine's active output. Storage() asks FEngine for that memory on every action, so a handler
 * does nothing while no output with memory is bound. The owner calls ActiveDeviceChanged on each
 * binding and OnSceneEditACKed when the device answers. It hears back through OnTouched,
 * OnEditModeChange and OnPlayingLock. In edit mode the grids pick the show and scene to edit and
 * EDIT is enabled; otherwise they pick what the Play buttons start.
 */
#include "apps/console/ShowsPanel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "apps/common/Controls.h"
#include "platform/ErrorBoundary.h"
#include "ui/AdvTrackBar.h"
#include "ui/FaderEngine.h"
#include "ui/RowColGrid.h"
#include "uiseams/Dialogs.h"

namespace console {

using foundation::IPtr;
using foundation::Supports;

TShowsPanel::TShowsPanel(ui::TFaderEngine& AEngine, QWidget* AParent) : QWidget(AParent), FEngine(AEngine) {
    setObjectName("ShowsScenesLayout");
    // Stays disabled until ActiveDeviceChanged finds an output with show memory.
    setEnabled(false); // needs an output with show memory
    auto* area = new QHBoxLayout(this);
    area->setContentsMargins(0, 0, 0, 0);

    ShowsGroupBox = new QGroupBox("SHOWS", this);
    ShowsGroupBox->setObjectName("ShowsGroupBox");
    auto* shows = new QVBoxLayout(ShowsGroupBox);
    PlayShowLayout = new QWidget(ShowsGroupBox);
    PlayShowLayout->setObjectName("PlayShowLayout");
    auto* play = new QHBoxLayout(PlayShowLayout);
    play->setContentsMargins(0, 0, 0, 0);
    ShowPlayButton = NewButton(PlayShowLayout, "ShowPlayButton", "Play");
    ShowPlayStpGoButton = NewButton(PlayShowLayout, "ShowPlayStpGoButton", "Go");
    ShowStopButton = NewButton(PlayShowLayout, "ShowStopButton", "STOP");
    ShowPrevButton = NewButton(PlayShowLayout, "ShowPrevButton", "Prev");
    ShowNextButton = NewButton(PlayShowLayout, "ShowNextButton", "Next");
    ShowPlayButton->setCheckable(true);
    ShowPlayStpGoButton->setCheckable(true);
    // Prev and Next only work in stop-and-go play; LockForPlaying enables them.
    ShowPrevButton->setEnabled(false);
    ShowNextButton->setEnabled(false);
    for (QPushButton* b :
         {ShowPlayButton, ShowPlayStpGoButton, ShowStopButton, ShowPrevButton, ShowNextButton})
        play->addWidget(b);
    shows->addWidget(PlayShowLayout);

    SpeedPanel = new QWidget(ShowsGroupBox);
    SpeedPanel->setObjectName("SpeedPanel");
    // Enabled only while a show plays.
    SpeedPanel->setEnabled(false);
    auto* speed = new QHBoxLayout(SpeedPanel);
    speed->setContentsMargins(0, 0, 0, 0);
    ShowSpeedTB = NewSpeedBar(SpeedPanel);
    ShowSpeedLabel = NewLabel(SpeedPanel, "ShowSpeedLabel", "0");
    ShowSpeedLabel->setMinimumWidth(48);
    speed->addWidget(NewLabel(SpeedPanel, "LabelSpeed", "SPEED"));
    speed->addWidget(ShowSpeedTB, 1);
    speed->addWidget(ShowSpeedLabel);
    shows->addWidget(SpeedPanel);
    area->addWidget(ShowsGroupBox, 3);

    ScenesGroupBox = new QGroupBox("SCENES", this);
    ScenesGroupBox->setObjectName("ScenesGroupBox");
    auto* scenes = new QVBoxLayout(ScenesGroupBox);
    PlaySceneLayout = new QWidget(ScenesGroupBox);
    PlaySceneLayout->setObjectName("PlaySceneLayout");
    auto* playScene = new QHBoxLayout(PlaySceneLayout);
    playScene->setContentsMargins(0, 0, 0, 0);
    Button5 = NewButton(PlaySceneLayout, "Button5", "Play");
    playScene->addWidget(Button5);
    playScene->addStretch(1);
    scenes->addWidget(PlaySceneLayout);
    area->addWidget(ScenesGroupBox, 3);

    EditGB = new QGroupBox("EDIT", this);
    EditGB->setObjectName("EditGB");
    EditGB->setEnabled(false);
    auto* edit = new QGridLayout(EditGB);
    EditPrevButton = NewButton(EditGB, "EditPrevButton", "Prev");
    EditNextButton = NewButton(EditGB, "EditNextButton", "Next");
    LiveButton = NewButton(EditGB, "LiveButton", "Live");
    LiveButton->setCheckable(true);
    DelShowButton = NewButton(EditGB, "DelShowButton", "Delete Show");
    DelSceneButton = NewButton(EditGB, "DelSceneButton", "Delete Scene");
    RecButton = NewButton(EditGB, "RecButton", "REC");
    AddButton = NewButton(EditGB, "AddButton", "Add Scene");
    edit->addWidget(EditPrevButton, 0, 0);
    edit->addWidget(EditNextButton, 0, 1);
    edit->addWidget(LiveButton, 1, 0, 1, 2);
    edit->addWidget(DelShowButton, 2, 0);
    edit->addWidget(DelSceneButton, 2, 1);
    edit->addWidget(RecButton, 3, 0);
    edit->addWidget(AddButton, 3, 1);
    // Adds a caption row, then the bar and its value label on the row below. The tag property
    // tells FaderChange which time a bar sets. Stand takes rows 4 and 5 and Fade rows 6 and 7,
    // under the four rows of buttons.
    auto timeBar = [this, edit](const char* name, int tag, const char* labelName, const char* caption,
                                QLabel*& valueLabel, int row) {
        auto* tb = new ui::TTrackBar(Qt::Horizontal, EditGB);
        tb->setObjectName(name);
        tb->SetMax(10000); // milliseconds
        // The range is 0.1 to 10 seconds, starting at the minimum.
        tb->SetMin(100);
        tb->SetValue(100);
        tb->setProperty("tag", tag);
        valueLabel = NewLabel(EditGB, labelName, "");
        edit->addWidget(NewLabel(EditGB, tag == ui::TagStand ? "LabelStand" : "LabelFade", caption), row, 0,
                        1, 2);
        edit->addWidget(tb, row + 1, 0);
        edit->addWidget(valueLabel, row + 1, 1);
        return tb;
    };
    StandTB = timeBar("StandTB", ui::TagStand, "StandLabel", "STAND", StandLabel, 4);
    FadeTB = timeBar("FadeTB", ui::TagFade, "FadeLabel", "FADE", FadeLabel, 6);
    // With the stretch factors above, SHOWS and SCENES each take three parts of the width and EDIT
    // takes two.
    area->addWidget(EditGB, 2);

    auto click = [this](QPushButton* b, void (TShowsPanel::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { platform::Guarded([this, handler] { (this->*handler)(); }); });
    };
    auto touched = [this](QPushButton* b, ui::TMidiTargetKind kind) {
        connect(b, &QPushButton::clicked, this, [this, kind] {
            if (OnTouched) platform::Guarded([&] { OnTouched({kind}); });
        });
    };
    // These connect before the click handlers, and Qt calls slots in the order they were
    // connected. OnTouched therefore hears of a press before the storage is told: Play reports
    // mtPlay and then starts the show.
    touched(ShowPlayButton, ui::mtPlay);
    touched(ShowPlayStpGoButton, ui::mtGo);
    touched(ShowStopButton, ui::mtStop);
    touched(ShowPrevButton, ui::mtPrev);
    touched(ShowNextButton, ui::mtNext);
    click(ShowPlayButton, &TShowsPanel::ShowPlayButtonClick);
    click(ShowPlayStpGoButton, &TShowsPanel::ShowPlayStpGoButtonClick);
    click(ShowStopButton, &TShowsPanel::ShowStopButtonClick);
    click(ShowPrevButton, &TShowsPanel::ShowPrevButtonClick);
    click(ShowNextButton, &TShowsPanel::ShowNextButtonClick);
    click(Button5, &TShowsPanel::Button5Click);
    click(EditPrevButton, &TShowsPanel::EditPrevButtonClick);
    click(EditNextButton, &TShowsPanel::EditNextButtonClick);
    click(LiveButton, &TShowsPanel::LiveButtonClick);
    click(DelShowButton, &TShowsPanel::DelShowButtonClick);
    click(DelSceneButton, &TShowsPanel::DelSceneButtonClick);
    click(RecButton, &TShowsPanel::RecButtonClick);
    click(AddButton, &TShowsPanel::AddButtonClick);
    // The speed bar moves by its logarithmic value.
    ShowSpeedTB->OnChange = [this](void*) {
        platform::Guarded([this] { FEngine.FaderChange(ui::TagSpeed, ShowSpeedTB->GetValueLog()); });
    };
    for (ui::TTrackBar* tb : {StandTB, FadeTB})
        tb->OnChange = [this, tb](void*) {
            // The bar's tag property picks the fader, so one handler serves both Stand and Fade.
            platform::Guarded([&] { FEngine.FaderChange(tb->property("tag").toInt(), tb->GetValue()); });
        };
    // Comes last: the grids go into the vertical layouts the group boxes were given above.
    CreateGrids();
}

void TShowsPanel::CreateGrids() {
    FShowsGrid = new ui::TButtonsGrid(ShowsGroupBox);
    FShowsGrid->setObjectName("FShowsGrid");
    // 24 show buttons (3 by 8) and 100 scene buttons (10 by 10); OnSceneEditACKed releases any
    // device index beyond these.
    FShowsGrid->SetRowCount(3);
    FShowsGrid->SetColCount(8);
    FScenesGrid = new ui::TButtonsGrid(ScenesGroupBox);
    FScenesGrid->setObjectName("FScenesGrid");
    FScenesGrid->SetRowCount(10);
    FScenesGrid->SetColCount(10);
    // The casts hold because both group boxes got a QVBoxLayout in the constructor; index 0 puts
    // each grid above its group's play row.
    static_cast<QBoxLayout*>(ShowsGroupBox->layout())->insertWidget(0, FShowsGrid, 1);
    static_cast<QBoxLayout*>(ScenesGroupBox->layout())->insertWidget(0, FScenesGrid, 1);
    FShowsGrid->OnChange = [this](void*) { platform::Guarded([this] { ShowsGridChange(); }); };
    FScenesGrid->OnChange = [this](void*) { platform::Guarded([this] { ScenesGridChange(); }); };
}

IPtr<dmx::IDMXStorageInterface> TShowsPanel::Storage() {
    return FEngine.ActiveStorage();
}

void TShowsPanel::ActiveDeviceChanged(dmx::IDMXInterface* AActive) {
    auto storage = Supports<dmx::IDMXStorageInterface>(AActive);
    // Returns at once when the window is not in edit mode; otherwise it leaves edit mode and tells
    // whatever storage the engine now holds.
    SwitchEditMode(false);
    // The window's flag may have been off while this output was left in edit mode (another output
    // was bound meanwhile): the device must not stay in a mode the window does not show.
    if (storage && storage->GetEditMode()) storage->SetEditMode(false);
    setEnabled(bool(storage));
    // FEditMode is false after the call above, so EDIT ends disabled on every binding.
    EditGB->setEnabled(storage && FEditMode);
    // The lock shows what this output does now: the faders stay live unless it plays a show; with
    // no output nothing is left to play, and a lock for the one that went must not keep them dead.
    if (storage && storage->GetShowPlaying() != -1)
        LockForPlaying(storage->GetShowPlayingStopAndGo());
    else
        UnlockPlaying();
}

void TShowsPanel::ModeMIClick() {
    // Without an output with memory, the Mode menu item does nothing.
    if (Storage()) SwitchEditMode(!FEditMode);
}

void TShowsPanel::SwitchEditMode(bool AEditMode) {
    if (AEditMode == FEditMode) return;
    FEditMode = AEditMode;
    // -1 releases every button in both grids, because a selection means a show to play in one mode
    // and a show to edit in the other.
    FShowsGrid->SetButtonPressed(-1);
    FScenesGrid->SetButtonPressed(-1);
    EditGB->setEnabled(AEditMode);
    PlayShowLayout->setEnabled(!AEditMode);
    PlaySceneLayout->setEnabled(!AEditMode);
    // The owner hears of the change before the device does.
    if (OnEditModeChange) OnEditModeChange(AEditMode);
    if (auto storage = Storage()) storage->SetEditMode(AEditMode);
}

void TShowsPanel::Press(const ui::TMidiTarget& ATarget) {
    switch (ATarget.Kind) {
    case ui::mtShow:
        // A show number outside the grid's buttons is ignored; one in range has its button
        // clicked, as a user would click it.
        if (ATarget.Index >= 0 && ATarget.Index < FShowsGrid->GetButtonsCount())
            FShowsGrid->getButtons(ATarget.Index)->click();
        break;
    case ui::mtPlay:
        // The play buttons are clicked too, so their OnTouched and click handlers run as they do
        // for the mouse.
        ShowPlayButton->click();
        break;
    case ui::mtGo:
        ShowPlayStpGoButton->click();
        break;
    case ui::mtStop:
        ShowStopButton->click();
        break;
    case ui::mtPrev:
        ShowPrevButton->click();
        break;
    case ui::mtNext:
        ShowNextButton->click();
        break;
    default:
        break;
    }
}

void TShowsPanel::ShowsGridChange() {
    // Reports the pressed show to the owner in either mode. The device is only told in edit mode;
    // in play mode the selection waits for Play or Go.
    if (OnTouched) OnTouched({ui::mtShow, FShowsGrid->GetButtonPressed()});
    auto storage = Storage();
    if (storage && FEditMode) storage->EditShow(FShowsGrid->GetButtonPressed());
}

void TShowsPanel::ScenesGridChange() {
    auto storage = Storage();
    if (storage && FEditMode) storage->EditScene(FScenesGrid->GetButtonPressed());
}

void TShowsPanel::ShowPlayButtonClick() {
    auto storage = Storage();
    if (!storage) return;
    // The pressed index is passed as it is, -1 when no show is pressed; false asks for plain play.
    storage->ShowPlay(FShowsGrid->GetButtonPressed(), false);
    LockForPlaying(false);
}

void TShowsPanel::ShowPlayStpGoButtonClick() {
    auto storage = Storage();
    if (!storage) return;
    // true asks for stop-and-go, which LockForPlaying(true) answers by enabling Prev and Next.
    storage->ShowPlay(FShowsGrid->GetButtonPressed(), true);
    LockForPlaying(true);
}

void TShowsPanel::ShowStopButtonClick() {
    auto storage = Storage();
    if (!storage) return;
    storage->ShowStop();
    UnlockPlaying();
}

void TShowsPanel::ShowPrevButtonClick() {
    if (auto storage = Storage()) storage->ShowPrev();
}

void TShowsPanel::ShowNextButtonClick() {
    if (auto storage = Storage()) storage->ShowNext();
}

void TShowsPanel::Button5Click() {
    if (auto storage = Storage()) storage->ScenePlay(FScenesGrid->GetButtonPressed());
}

void TShowsPanel::LockForPlaying(bool AStopAndGo) {
    // While a show plays, the scenes and the show choice are locked, leaving Stop, the speed bar
    // and, for stop-and-go, Prev and Next usable. Example: LockForPlaying(true) checks Go,
    // unchecks Play, and enables Prev and Next.
    ScenesGroupBox->setEnabled(false);
    FShowsGrid->setEnabled(false);
    // The toggle of the way it plays stays pressed, also when the lock comes from a binding.
    ShowPlayButton->setChecked(!AStopAndGo);
    ShowPlayStpGoButton->setChecked(AStopAndGo);
    ShowPlayButton->setEnabled(false);
    ShowPlayStpGoButton->setEnabled(false);
    if (OnPlayingLock) OnPlayingLock(true);
    SpeedPanel->setEnabled(true);
    ShowPrevButton->setEnabled(AStopAndGo);
    ShowNextButton->setEnabled(AStopAndGo);
}

void TShowsPanel::UnlockPlaying() {
    // Undoes every change LockForPlaying makes, leaving both play toggles unchecked.
    ScenesGroupBox->setEnabled(true);
    FShowsGrid->setEnabled(true);
    ShowPlayButton->setEnabled(true);
    ShowPlayStpGoButton->setEnabled(true);
    ShowPlayButton->setChecked(false);
    ShowPlayStpGoButton->setChecked(false);
    if (OnPlayingLock) OnPlayingLock(false);
    SpeedPanel->setEnabled(false);
    ShowPrevButton->setEnabled(false);
    ShowNextButton->setEnabled(false);
}

void TShowsPanel::EditPrevButtonClick() {
    if (auto storage = Storage()) storage->EditPrevScene();
}

void TShowsPanel::EditNextButtonClick() {
    if (auto storage = Storage()) storage->EditNextScene();
}

void TShowsPanel::LiveButtonClick() {
    // Does nothing while FEngine.Showing() is true, so the device is not told of a live change
    // then.
    if (FEngine.Showing()) return;
    // The checked state after the click is the mode asked for.
    if (auto storage = Storage()) storage->SetLiveMode(LiveButton->isChecked());
}

void TShowsPanel::DelShowButtonClick() {
    if (auto storage = Storage()) storage->EditDelShow();
}

void TShowsPanel::DelSceneButtonClick() {
    if (auto storage = Storage()) storage->EditDelScene();
}

void TShowsPanel::RecButtonClick() {
    if (auto storage = Storage()) storage->EditRec();
}

void TShowsPanel::AddButtonClick() {
    if (auto storage = Storage()) storage->EditAddScene();
}

void TShowsPanel::OnSceneEditACKed() {
    auto storage = Storage();
    if (!storage) return;
    // Tied to FEngine and kept until the method returns, so all the updates below happen within
    // its lifetime.
    ui::TFaderEngine::TShowing showing(FEngine);
    LiveButton->setChecked(storage->GetLiveMode());
    // The device's numbers reach further than the grids (a byte from the wire): one the grid has no
    // button for releases the pressed one rather than leaving a stale selection on show.
    auto press = [](ui::TButtonsGrid* grid, int32_t index) {
        // Example: a GetSceneCurrent of 120 against 100 scene buttons releases the scenes grid,
        // while 5 presses the sixth button.
        grid->SetButtonPressed(index >= 0 && index < grid->GetButtonsCount() ? index : -1);
    };
    press(FScenesGrid, storage->GetSceneCurrent());
    // The edited show is marked only in edit mode; in play mode the shows grid keeps the user's
    // choice.
    if (FEditMode) press(FShowsGrid, storage->GetShowEditing());
    // Times and speed come from the wire as floats: the bars' setters ignore NaN and infinities,
    // and a label keeps the last value it could show.
    const float fade = storage->GetSceneEditingFade();
    FadeTB->SetValue(fade);
    // Labels show seconds: a fade of 2500 ms gives GeneralText(2.5).
    if (std::isfinite(fade)) FadeLabel->setText(GeneralText(double(fade) / 1000));
    const float stand = storage->GetSceneEditingStand();
    StandTB->SetValue(stand);
    if (std::isfinite(stand)) StandLabel->setText(GeneralText(double(stand) / 1000));
    const float speed = storage->GetShowSpeed();
    // Speed goes through the logarithmic setter, matching the bar's change handler.
    ShowSpeedTB->SetValueLog(speed);
    if (std::isfinite(speed)) ShowSpeedLabel->setText(SpeedText(speed));
}

void TShowsPanel::ClearMemoryMIClick() {
    auto storage = Storage();
    if (!storage) return;
    // Nothing is cleared unless the user confirms.
    if (ui::AskOkCancel("This will clear the entire memory of the device. Are you sure?"))
        storage->ClearMemory();
}

namespace {
ui::TFileDialogOptions BackupFileOptions(const char* ATitle) {
    ui::TFileDialogOptions o;
    o.Title = ATitle;
    // Each description is paired with its pattern, separated by '|': .bin files or all files.
    o.Filter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*";
    o.DefaultExt = "bin";
    return o;
}
} // namespace

void TShowsPanel::SaveBackupMIClick() {
    auto storage = Storage();
    if (!storage) return;
    const std::string name = ui::SaveFileDialog(BackupFileOptions("Backup Memory"));
    // Nothing is saved when the dialog returns no name.
    if (!name.empty()) storage->SaveCuesToFile(name);
}

void TShowsPanel::RestoreMemoryMIClick() {
    auto storage = Storage();
    if (!storage) return;
    const std::string name = ui::OpenFileDialog(BackupFileOptions("Restore Memory"));
    // Memory is only loaded when a file name comes back.
    if (!name.empty()) storage->LoadCuesFromFile(name);
}

} // namespace console
