// The compact programs' main window, one for both: LumacueRGB shows three colour faders and a colour
// picker and drives six channels as two RGB triples; Lumacue6 shows six plain faders. PLAY plays the
// controller's eight shows with the master and a speed, PROGRAM records scenes into them with stand
// and fade. The fader engine does the sending and the binding; the window lays out and wires.
#pragma once

#include <QMainWindow>

#include <array>
#include <string>

#include "dmx/Intf.DMX.h"
#include "ui/FaderEngine.h"
#include "ui/ShowsNames.h"

class QAction;
class QColorDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;

namespace ui {
class TArcDial;
class TButtonsGrid;
class TFormSearchDevs;
class TTrackBar;
} // namespace ui

namespace compact {

enum class TVariant { Six, RGB };

inline constexpr int ChannelFaders = 6;
inline constexpr int ShowButtons = 8;
// A play button's own colour, which STOP puts back after the acknowledgements painted it.
inline constexpr unsigned PlayButtonIdleColor = 0xFF505050;

// A fader and the value label beside it.
struct TChannelView {
    QSlider* ChTrackBar = nullptr;
    QLabel* ChValueLabel = nullptr;
    void SetValue(int AValue);
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // AOptionsFile keeps the show names ("options.ini"); empty keeps them in memory only.
    explicit TForm1(TVariant AVariant, std::string AOptionsFile = ui::ShowsNamesFileName(),
                    QWidget* Parent = nullptr);
    ~TForm1() override;

    TVariant Variant() const { return FVariant; }
    const ui::TShowsNames& ShowsNames() const { return FShowsNames; }
    bool EditMode() const { return FEditMode; }
    // The output devices window, created with this window and owned by it.
    ui::TFormSearchDevs* SearchDevs() const { return FSearchDevs; }
    // Binds the window to the registry's active output (or shows that there is none).
    void OnActiveInterfaceChanged();

private:
    void BuildMenus();
    void BuildControls();
    QWidget* BuildPlayTab();
    QWidget* BuildProgramTab();
    void FormCreate();
    void FormDestroy();
    void WriteShowsNames();

    void TabControlChange(int AIndex);
    void SwitchEditMode(bool AEditMode);
    void TrackBar1Change(QObject* Sender, double X);
    void StandDialChange(ui::TArcDial* Sender);
    void ShowSpeedTBChange();
    void ColorPanelChange();
    void OnBound(dmx::IDMXInterface* AActive);
    void OnDMXACKed(int32_t AChannel, int32_t AValue);
    void ShowValue(int AFader, int AValue);
    void OnSceneEditACKed();
    // The RGB program's play buttons: the pressed one in a colour, or all in their own.
    void PaintPlayButton(unsigned AColor);
    void PaintPlayButtonsIdle();
    void ShowPlayButtonClick();
    void ShowStopButtonClick();
    void LockForPlaying();
    void UnlockPlaying();
    void OnShowsRecordClick();
    void AddSceneButtonClick();
    void DelSceneButtonClick();
    void RecSceneButtonClick();
    void ShowsNamesMIClick();
    void MenuItem2Click();
    void OutputMIClick();

    // Controls, named as the window's designer names them (tests find them by these names).
    QTabWidget* TabControl = nullptr;
    QWidget* TabPlay = nullptr;
    QWidget* TabProgram = nullptr;
    QGroupBox* PlayShowsGB = nullptr;
    QPushButton* ShowPlayButton = nullptr;
    QPushButton* ShowStopButton = nullptr;
    QWidget* CurrentSceneLayout = nullptr;
    QLabel* CurrentSceneLabel = nullptr;
    QSlider* MasterTB = nullptr;
    QLabel* MasterLabel = nullptr;
    QWidget* SpeedPanel = nullptr;
    ui::TTrackBar* ShowSpeedTB = nullptr;
    QLabel* ShowSpeedLabel = nullptr;
    QGroupBox* RecordShowsGB = nullptr;
    QPushButton* AddSceneButton = nullptr;
    QPushButton* DelSceneButton = nullptr;
    QPushButton* RecSceneButton = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    std::array<QWidget*, ChannelFaders> Panels{};
    std::array<QSlider*, ChannelFaders> TrackBars{};
    std::array<QLabel*, ChannelFaders> ValueLabels{};
    std::array<QLabel*, ChannelFaders> Labels{};
    QColorDialog* ColorPanel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    ui::TArcDial* StandDial = nullptr;
    QLabel* StandLabel = nullptr;
    ui::TArcDial* FadeDial = nullptr;
    QLabel* FadeLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    QAction* ShowsNamesMI = nullptr;
    QAction* MenuItem2 = nullptr;
    QAction* OutputMI = nullptr;

    const TVariant FVariant;
    const std::string FOptionsFile;
    ui::TShowsNames FShowsNames;
    // Behind the faders, the dials and the speed bar; it lets go of the bound output when it goes.
    ui::TFaderEngine FEngine{{.Faders = ChannelFaders, .LoadMaster = false}};
    std::array<TChannelView, ChannelFaders> FChannels{};
    TChannelView FMaster;
    ui::TButtonsGrid* FPlayShowsGrid = nullptr;
    ui::TButtonsGrid* FRecordShowsGrid = nullptr;
    ui::TFormSearchDevs* FSearchDevs = nullptr;
    bool FEditMode = false;
};

} // namespace compact
