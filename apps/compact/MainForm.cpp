/*
 * The compact console's main window, in a plain and an RGB variant: a PLAY tab with show buttons,
 * grand master and speed, and a PROGRAM tab with channel faders, an embedded colour picker and
 * stand and fade dials. Every control feeds FEngine through FaderChange or ChannelsChange, and
 * FEngine calls back into ShowValue, OnDMXACKed, OnBound and OnSceneEditACKed to mirror what the
 * active output acknowledges. The devices window reports active-output changes, which rebind the
 * engine. Menus and widgets are built before FormCreate wires and fills them; FormDestroy cuts the
 * callbacks before the output is released.
 */
#include "apps/compact/MainForm.h"

#include <QAction>
#include <QColorDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "apps/common/Controls.h"
#include "dmx/DMXOutput.h"
#include "platform/ErrorBoundary.h"
#include "ui/AdvTrackBar.h"
#include "ui/ArtNetOptions.h"
#include "ui/RowColGrid.h"
#include "ui/SearchDevs.h"
#include "ui/ShowsNameEditForm.h"

namespace compact {

using console::GeneralText;
using console::Guard;
using console::NewButton;
using console::NewLabel;
using dmx::DMXOutput;
using foundation::Supports;

namespace {

// A DMX byte fader. The "tag" property is how TrackBar1Change tells the faders apart: channel
// faders carry their 0-based index, the master ui::TagMaster.
QSlider* NewFader(QWidget* parent, const QString& name, int tag) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setRange(0, 255);
    s->setProperty("tag", tag);
    return s;
}

// The track of a colour fader in its own colour.
QString TrackStyle(const char* AColor) {
    // %1 is the fader's colour. The handle's -5px vertical margin lets the 14px handle stand out
    // above and below the 8px groove.
    return QString("QSlider::groove:horizontal { background: %1; height: 8px; border-radius: 4px; }"
                   "QSlider::handle:horizontal { background: #f0f0f0; border: 1px solid #606060;"
                   " width: 14px; margin: -5px 0; border-radius: 7px; }")
        .arg(AColor);
}

// Dials are tagged like faders, so StandDialChange can pass the tag straight to
// FEngine.FaderChange.
ui::TArcDial* NewDial(QWidget* parent, const QString& name, int tag) {
    auto* d = new ui::TArcDial(parent);
    d->setObjectName(name);
    d->setProperty("tag", tag);
    d->setMinimumSize(72, 72);
    return d;
}

} // namespace

// QSlider::setValue emits valueChanged only when the value differs, so an acknowledged value equal
// to the fader's sends nothing back through TrackBar1Change.
void TChannelView::SetValue(int AValue) {
    ChValueLabel->setText(QString::number(AValue));
    ChTrackBar->setValue(AValue);
}

TForm1::TForm1(TVariant AVariant, std::string AOptionsFile, QWidget* Parent)
    : QMainWindow(Parent), FVariant(AVariant), FOptionsFile(std::move(AOptionsFile)) {
    setObjectName("Form1");
    setWindowTitle("Lumacue 6");
    // The order matters: FormCreate uses the panels, faders, group layouts and dials that the two
    // builders create.
    BuildMenus();
    BuildControls();
    resize(520, 702);
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::BuildMenus() {
    QMenu* edit = menuBar()->addMenu("Edit");
    edit->setObjectName("EditMI");
    ShowsNamesMI = edit->addAction("Shows Names");
    ShowsNamesMI->setObjectName("ShowsNamesMI");
    connect(ShowsNamesMI, &QAction::triggered, this, Guard([this] { ShowsNamesMIClick(); }));
    MenuItem2 = edit->addAction("ArtNet Options");
    MenuItem2->setObjectName("MenuItem2");
    connect(MenuItem2, &QAction::triggered, this, Guard([this] { MenuItem2Click(); }));
    QMenu* view = menuBar()->addMenu("View");
    view->setObjectName("ViewMI");
    OutputMI = view->addAction("Devices");
    OutputMI->setObjectName("OutputMI");
    connect(OutputMI, &QAction::triggered, this, Guard([this] { OutputMIClick(); }));
}

// The tabs are built first because the connections below use the faders, buttons, dials and colour
// panel they create.
void TForm1::BuildControls() {
    TabControl = new QTabWidget(this);
    TabControl->setObjectName("TabControl");
    setCentralWidget(TabControl);
    TabPlay = BuildPlayTab();
    TabProgram = BuildProgramTab();
    TabControl->addTab(TabPlay, "PLAY");
    TabControl->addTab(TabProgram, "PROGRAM");
    TabControl->setCurrentIndex(0);
    // Connected after setCurrentIndex(0), so building the tabs never calls TabControlChange.
    connect(TabControl, &QTabWidget::currentChanged, this,
            [this](int index) { platform::Guarded([&] { TabControlChange(index); }); });

    InfoLabel = NewLabel(this, "InfoLabel", "No active DMX device");
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusBar()->addWidget(InfoLabel, 1);

    // Each fader passes itself as the sender, so one handler serves the master and every channel.
    auto onChange = [this](QSlider* s) {
        connect(s, &QSlider::valueChanged, this,
                [this, s](int v) { platform::Guarded([&] { TrackBar1Change(s, v); }); });
    };
    onChange(MasterTB);
    for (QSlider* s : TrackBars)
        onChange(s);
    connect(ShowPlayButton, &QPushButton::clicked, this, Guard([this] { ShowPlayButtonClick(); }));
    connect(ShowStopButton, &QPushButton::clicked, this, Guard([this] { ShowStopButtonClick(); }));
    connect(AddSceneButton, &QPushButton::clicked, this, Guard([this] { AddSceneButtonClick(); }));
    connect(DelSceneButton, &QPushButton::clicked, this, Guard([this] { DelSceneButtonClick(); }));
    connect(RecSceneButton, &QPushButton::clicked, this, Guard([this] { RecSceneButtonClick(); }));
    ShowSpeedTB->OnChange = [this](void*) { platform::Guarded([this] { ShowSpeedTBChange(); }); };
    // Both dials share one handler; the dial's tag tells stand from fade.
    for (ui::TArcDial* dial : {StandDial, FadeDial})
        dial->OnChange = [this, dial](void*) { platform::Guarded([&] { StandDialChange(dial); }); };
    connect(ColorPanel, &QColorDialog::currentColorChanged, this,
            [this] { platform::Guarded([this] { ColorPanelChange(); }); });
}

// The show buttons' grid is not made here: FormCreate inserts it at the top of PlayShowsGB, above
// PLAY and STOP.
QWidget* TForm1::BuildPlayTab() {
    auto* tab = new QWidget(this);
    tab->setObjectName("TabPlay");
    auto* layout = new QVBoxLayout(tab);

    PlayShowsGB = new QGroupBox("SHOWS", tab);
    PlayShowsGB->setObjectName("PlayShowsGB");
    auto* shows = new QVBoxLayout(PlayShowsGB);
    auto* buttons = new QHBoxLayout();
    ShowPlayButton = NewButton(PlayShowsGB, "ShowPlayButton", "PLAY");
    // Checkable so that PLAY stays down while a show plays; LockForPlaying and UnlockPlaying set
    // and clear it.
    ShowPlayButton->setCheckable(true);
    ShowStopButton = NewButton(PlayShowsGB, "ShowStopButton", "STOP");
    for (QPushButton* b : {ShowPlayButton, ShowStopButton}) {
        b->setMinimumHeight(40);
        buttons->addWidget(b);
    }
    shows->addLayout(buttons);
    layout->addWidget(PlayShowsGB, 1);

    CurrentSceneLayout = new QWidget(tab);
    CurrentSceneLayout->setObjectName("CurrentSceneLayout");
    auto* scene = new QHBoxLayout(CurrentSceneLayout);
    scene->setContentsMargins(0, 0, 0, 0);
    scene->addWidget(NewLabel(CurrentSceneLayout, "CurrentSceneCaption", "CURRENT SCENE"));
    CurrentSceneLabel = NewLabel(CurrentSceneLayout, "CurrentSceneLabel", "0");
    scene->addWidget(CurrentSceneLabel);
    scene->addStretch(1);
    // Hidden until OnSceneEditACKed reports a current scene other than -1.
    CurrentSceneLayout->setVisible(false);
    layout->addWidget(CurrentSceneLayout);

    auto* master = new QGridLayout();
    MasterTB = NewFader(tab, "MasterTB", ui::TagMaster);
    MasterLabel = NewLabel(tab, "MasterLabel", "0");
    MasterLabel->setMinimumWidth(40);
    master->addWidget(NewLabel(tab, "MasterCaption", "GRAND MASTER"), 0, 0, 1, 2, Qt::AlignLeft);
    master->addWidget(MasterTB, 1, 0);
    master->addWidget(MasterLabel, 1, 1);
    layout->addLayout(master);

    SpeedPanel = new QWidget(tab);
    SpeedPanel->setObjectName("SpeedPanel");
    // Disabled until a show plays: only LockForPlaying enables it.
    SpeedPanel->setEnabled(false);
    auto* speed = new QGridLayout(SpeedPanel);
    speed->setContentsMargins(0, 0, 0, 0);
    ShowSpeedTB = console::NewSpeedBar(SpeedPanel);
    ShowSpeedLabel = NewLabel(SpeedPanel, "ShowSpeedLabel", "0");
    ShowSpeedLabel->setMinimumWidth(40);
    speed->addWidget(NewLabel(SpeedPanel, "SpeedCaption", "SPEED"), 0, 0, 1, 2, Qt::AlignLeft);
    speed->addWidget(ShowSpeedTB, 1, 0);
    speed->addWidget(ShowSpeedLabel, 1, 1);
    layout->addWidget(SpeedPanel);
    return tab;
}

QWidget* TForm1::BuildProgramTab() {
    auto* tab = new QWidget(this);
    tab->setObjectName("TabProgram");
    auto* layout = new QVBoxLayout(tab);

    RecordShowsGB = new QGroupBox("SHOWS", tab);
    RecordShowsGB->setObjectName("RecordShowsGB");
    auto* shows = new QVBoxLayout(RecordShowsGB);
    auto* buttons = new QHBoxLayout();
    AddSceneButton = NewButton(RecordShowsGB, "AddSceneButton", "Add New Scene");
    DelSceneButton = NewButton(RecordShowsGB, "DelSceneButton", "Delete Show");
    RecSceneButton = NewButton(RecordShowsGB, "RecSceneButton", "Rec Scene");
    for (QPushButton* b : {AddSceneButton, DelSceneButton, RecSceneButton})
        buttons->addWidget(b);
    shows->addLayout(buttons);
    auto* showsRow = new QHBoxLayout();
    showsRow->addWidget(RecordShowsGB, 3);
    // The timing group joins this row at the end of the method, to the right of the shows with
    // stretch 2 against 3.
    layout->addLayout(showsRow, 2);

    GroupBox2 = new QGroupBox("CHANNELS", tab);
    GroupBox2->setObjectName("GroupBox2");
    auto* channelsRow = new QHBoxLayout(GroupBox2);
    auto* channels = new QVBoxLayout();
    channels->setSpacing(2);
    // Object names count from 1 while the arrays and tags count from 0: i = 0 gives "TrackBar1"
    // with tag 0.
    for (int i = 0; i < ChannelFaders; ++i) {
        const QString n = QString::number(i + 1);
        auto* panel = new QWidget(GroupBox2);
        panel->setObjectName("Panel" + n);
        auto* pl = new QHBoxLayout(panel);
        pl->setContentsMargins(0, 0, 0, 0);
        Labels[i] = NewLabel(panel, "Label" + n, "Ch " + n);
        Labels[i]->setMinimumWidth(44);
        Labels[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        TrackBars[i] = NewFader(panel, "TrackBar" + n, i);
        ValueLabels[i] = NewLabel(panel, "ValueLabel" + n, "0");
        ValueLabels[i]->setMinimumWidth(28);
        pl->addWidget(Labels[i]);
        pl->addWidget(TrackBars[i], 1);
        pl->addWidget(ValueLabels[i]);
        Panels[i] = panel;
        channels->addWidget(panel);
    }
    channels->addStretch(1);
    channelsRow->addLayout(channels, 1);
    ColorPanel = new QColorDialog(Qt::white, GroupBox2);
    ColorPanel->setObjectName("ColorPanel");
    // Embedded as a panel: no window of its own, no OK and Cancel, no alpha. Only the spectrum, the
    // lightness bar and the values stay: the palettes and the screen picker would not fit beside
    // the faders.
    ColorPanel->setWindowFlags(Qt::Widget);
    ColorPanel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    // Only direct children are matched, by their Qt class name. Whatever is not one of the four
    // kept classes is hidden, and the kept ones keep all their inner widgets.
    for (QWidget* part : ColorPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QString kind = part->metaObject()->className();
        if (kind != "QColorPicker" && kind != "QColorLuminancePicker" && kind != "QColorShower" &&
            kind != "QDialogButtonBox")
            part->setVisible(false);
    }
    // Shown only by FormCreate, for the RGB variant.
    ColorPanel->setVisible(false);
    channelsRow->addWidget(ColorPanel);
    layout->addWidget(GroupBox2, 3);

    GroupBox1 = new QGroupBox("TIMING", tab);
    GroupBox1->setObjectName("GroupBox1");
    auto* timing = new QGridLayout(GroupBox1);
    StandDial = NewDial(GroupBox1, "StandDial", ui::TagStand);
    StandLabel = NewLabel(GroupBox1, "StandLabel", "0");
    FadeDial = NewDial(GroupBox1, "FadeDial", ui::TagFade);
    FadeLabel = NewLabel(GroupBox1, "FadeLabel", "0");
    timing->addWidget(NewLabel(GroupBox1, "StandCaption", "STAND"), 0, 0);
    timing->addWidget(NewLabel(GroupBox1, "FadeCaption", "FADE"), 0, 1);
    timing->addWidget(StandDial, 1, 0, Qt::AlignHCenter);
    timing->addWidget(FadeDial, 1, 1, Qt::AlignHCenter);
    timing->addWidget(StandLabel, 2, 0);
    timing->addWidget(FadeLabel, 2, 1);
    showsRow->addWidget(GroupBox1, 2);
    return tab;
}

void TForm1::FormCreate() {
    // The RGB variant keeps the first three channel rows, renamed and coloured Red, Green and
    // Blue, and hides the rest from index 3 onward.
    if (FVariant == TVariant::RGB) {
        for (int i = 3; i < ChannelFaders; ++i)
            Panels[i]->setVisible(false);
        const char* names[] = {"Red", "Green", "Blue"};
        const char* colors[] = {"#d03030", "#30b040", "#3050d0"};
        for (int i = 0; i < 3; ++i) {
            Labels[i]->setText(names[i]);
            TrackBars[i]->setStyleSheet(TrackStyle(colors[i]));
        }
        ColorPanel->setVisible(true);
        setWindowTitle("Lumacue RGB");
    }
    for (int i = 0; i < ChannelFaders; ++i)
        FChannels[i] = {TrackBars[i], ValueLabels[i]};
    FMaster = {MasterTB, MasterLabel};
    // Set before the devices window exists, because active-output changes reported through that
    // window lead to FEngine.Rebind and from there to OnBound.
    FEngine.OnShowValue = [this](int AFader, int AValue) { ShowValue(AFader, AValue); };
    FEngine.OnAcknowledged = [this](int32_t AChannel, int32_t AValue) { OnDMXACKed(AChannel, AValue); };
    FEngine.OnBound = [this](dmx::IDMXInterface* AActive) { OnBound(AActive); };
    FEngine.OnEditParamsChange = [this](void*) { OnSceneEditACKed(); };

    FPlayShowsGrid = new ui::TButtonsGrid(PlayShowsGB);
    FPlayShowsGrid->setObjectName("FPlayShowsGrid");
    // Four rows by two columns: eight show buttons in each grid.
    FPlayShowsGrid->SetRowCount(4);
    FPlayShowsGrid->SetColCount(2);
    // Index 0 puts the grid above the button row. The cast holds because the group's layout is the
    // QVBoxLayout made in BuildPlayTab.
    static_cast<QBoxLayout*>(PlayShowsGB->layout())->insertWidget(0, FPlayShowsGrid, 1);
    FRecordShowsGrid = new ui::TButtonsGrid(RecordShowsGB);
    FRecordShowsGrid->setObjectName("FRecordShowsGrid");
    FRecordShowsGrid->SetRowCount(4);
    FRecordShowsGrid->SetColCount(2);
    static_cast<QBoxLayout*>(RecordShowsGB->layout())->insertWidget(0, FRecordShowsGrid, 1);
    FRecordShowsGrid->OnChange = [this](void*) { platform::Guarded([this] { OnShowsRecordClick(); }); };
    // Does anything only in the RGB variant.
    PaintPlayButtonsIdle();

    // The devices window takes over the registry's events; the window hears of every change of the
    // active output through it, and the first output that shows up becomes active by itself.
    FSearchDevs = new ui::TFormSearchDevs(this);
    FSearchDevs->OnActiveDeviceChanged = [this](void*) { OnActiveInterfaceChanged(); };
    FSearchDevs->SetAutoActivate(true);

    for (ui::TArcDial* dial : {StandDial, FadeDial}) {
        // The dials sweep from 30 to 330 degrees across 100 to 10000 ms.
        dial->SetMinAngle(30);
        dial->SetMaxAngle(330);
        dial->SetDataMax(10000); // milliseconds
        dial->SetDataMin(100);
    }

    // The names come from the options file and are written into both grids.
    FShowsNames = ui::LoadShowsNames(FOptionsFile);
    WriteShowsNames();
}

void TForm1::FormDestroy() {
    // In this order: no notification may reach a window that is going away.
    auto* output = DMXOutput();
    // Cleared before deactivation, so releasing the output below cannot call
    // OnActiveInterfaceChanged and rebind a closing window.
    if (FSearchDevs) FSearchDevs->OnActiveDeviceChanged = nullptr;
    FEngine.Unbind();
    if (output) output->SetActiveDMXInterface(nullptr);
}

// Stops at the smaller of ShowButtons and the number of names: with three names, only the first
// three buttons of each grid are renamed and the rest keep their text. A grid that gives no button
// for an index is skipped.
void TForm1::WriteShowsNames() {
    for (ui::TButtonsGrid* grid : {FPlayShowsGrid, FRecordShowsGrid})
        for (int i = 0; i < ShowButtons && i < int(FShowsNames.size()); ++i)
            if (QPushButton* b = grid->getButtons(i)) b->setText(QString::fromStdString(FShowsNames[i]));
}

// Any tab other than PLAY counts as edit mode.
void TForm1::TabControlChange(int AIndex) {
    SwitchEditMode(AIndex != TabControl->indexOf(TabPlay));
}

void TForm1::SwitchEditMode(bool AEditMode) {
    // The early return also ends the round trip: setCurrentWidget below fires currentChanged,
    // which calls back here with the same value.
    if (AEditMode == FEditMode) return;
    FEditMode = AEditMode;
    TabControl->setCurrentWidget(AEditMode ? TabProgram : TabPlay);
    // The output's storage follows the tab, when the active output has one.
    if (auto storage = FEngine.ActiveStorage()) storage->SetEditMode(AEditMode);
}

// X is truncated for the labels; the engine gets it unchanged. Tags other than the channels' and
// the master's update no label.
void TForm1::TrackBar1Change(QObject* Sender, double X) {
    const int tag = Sender->property("tag").toInt();
    // The value labels follow the faders whoever moved them.
    if (tag >= 0 && tag < ChannelFaders)
        ValueLabels[tag]->setText(QString::number(int(X)));
    else if (tag == ui::TagMaster)
        MasterLabel->setText(QString::number(int(X)));
    FEngine.FaderChange(tag, X);
}

void TForm1::StandDialChange(ui::TArcDial* Sender) {
    // The dial's data value, in milliseconds from 100 to 10000.
    FEngine.FaderChange(Sender->property("tag").toInt(), Sender->GetDataValue());
}

void TForm1::ShowSpeedTBChange() {
    FEngine.FaderChange(ui::TagSpeed, ShowSpeedTB->GetValueLog());
}

void TForm1::ColorPanelChange() {
    const QColor c = ColorPanel->currentColor();
    const uint8_t r = uint8_t(c.red()), g = uint8_t(c.green()), b = uint8_t(c.blue());
    // Two RGB lamps on channels 1 to 6, both the picked colour, moved as one.
    const ui::TChannelValue values[] = {{0, r}, {1, g}, {2, b}, {3, r}, {4, g}, {5, b}};
    FEngine.ChannelsChange(values);
}

void TForm1::OnActiveInterfaceChanged() {
    // FEngine.OnBound, set in FormCreate, is how the window learns which output it is bound to.
    FEngine.Rebind();
}

// A null output means none is active: the window leaves edit mode and unlocks. Otherwise edit mode
// follows the storage's own flag, and the play lock follows the show the storage reports playing.
void TForm1::OnBound(dmx::IDMXInterface* AActive) {
    if (!AActive) {
        InfoLabel->setText("No active DMX device");
        SwitchEditMode(false);
        UnlockPlaying();
        return;
    }
    InfoLabel->setText("Active Device: " + QString::fromStdString(AActive->GetName()));
    auto storage = Supports<dmx::IDMXStorageInterface>(AActive);
    SwitchEditMode(storage && storage->GetEditMode());
    // The locks show what this output does now: with a show playing there STOP stops it; otherwise
    // nothing is left to stop, and a lock kept for the output that went would never open.
    const int32_t playing = storage ? storage->GetShowPlaying() : -1;
    if (playing == -1) {
        UnlockPlaying();
        return;
    }
    // A show number beyond the grid presses no button but still locks: with eight buttons, show 9
    // gives SetButtonPressed(-1).
    FPlayShowsGrid->SetButtonPressed(playing < FPlayShowsGrid->GetButtonsCount() ? playing : -1);
    LockForPlaying();
}

void TForm1::ShowValue(int AFader, int AValue) {
    if (AFader == ui::TagMaster)
        FMaster.SetValue(AValue);
    else if (AFader >= 0 && AFader < ChannelFaders)
        FChannels[AFader].SetValue(AValue);
}

// Only channels 0 to 2 change the colour; 3 to 5 mirror them and are ignored here.
void TForm1::OnDMXACKed(int32_t AChannel, int32_t AValue) {
    // The faders and the master follow through ShowValue; the colour is the RGB program's own.
    if (FVariant != TVariant::RGB || AChannel < 0) return;
    QColor c = ColorPanel->currentColor();
    // Out-of-byte values are clamped: 300 shows as 255.
    const int v = std::clamp(int(AValue), 0, 255);
    if (AChannel == 0) c.setRed(v);
    if (AChannel == 1) c.setGreen(v);
    if (AChannel == 2) c.setBlue(v);
    ColorPanel->setCurrentColor(c);
    auto storage = FEngine.ActiveStorage();
    // While a show plays, its pressed button takes on the current colour.
    if (storage && storage->GetShowPlaying() != -1) PaintPlayButton(c.rgba());
}

namespace {
// The text colour comes from HSL lightness. White (255) gets black text, while pure blue,
// lightness (255 + 0) / 2 = 127, gets white.
void PaintButton(QPushButton* b, unsigned AColor) {
    const QColor c = QColor::fromRgba(AColor);
    b->setProperty("background", c);
    // A filled button draws no pressed look of its own: the pressed one gets a frame.
    b->setStyleSheet(QString("QPushButton { background-color: %1; color: %2; border: 1px solid #303030;"
                             " border-radius: 3px; }"
                             "QPushButton:checked { border: 3px solid #f0c020; }")
                         .arg(c.name(), c.lightness() > 140 ? "black" : "white"));
}
} // namespace

void TForm1::PaintPlayButton(unsigned AColor) {
    // A show started elsewhere plays with no button pressed here: there is nothing to paint.
    if (QPushButton* b = FPlayShowsGrid->getButtons(FPlayShowsGrid->GetButtonPressed()))
        PaintButton(b, AColor);
}

// Paints every play button in the idle colour; only the RGB variant paints its buttons.
void TForm1::PaintPlayButtonsIdle() {
    if (FVariant != TVariant::RGB) return;
    for (int i = 0; i < FPlayShowsGrid->GetButtonsCount(); ++i)
        PaintButton(FPlayShowsGrid->getButtons(i), PlayButtonIdleColor);
}

void TForm1::OnSceneEditACKed() {
    auto storage = FEngine.ActiveStorage();
    if (!storage) return;
    const int32_t scene = storage->GetSceneCurrent();
    // -1 means no current scene and hides the row. The label counts from 1, so scene 0 shows "1".
    CurrentSceneLayout->setVisible(scene != -1);
    CurrentSceneLabel->setText(QString::number(scene + 1));
    // The device's numbers reach further than the grid (a byte from the wire): one the grid has no
    // button for releases the pressed one rather than leaving a stale selection on show.
    const int32_t editing = storage->GetShowEditing();
    FRecordShowsGrid->SetButtonPressed(editing >= 0 && editing < FRecordShowsGrid->GetButtonsCount() ? editing
                                                                                                     : -1);
    // Times and speed come from the wire as floats: a label keeps the last value it could show.
    const float fade = storage->GetSceneEditingFade();
    if (std::isfinite(fade)) {
        FadeDial->SetDataValue(fade);
        // Fade and stand arrive in milliseconds and are shown in seconds: 1500 becomes 1.5.
        FadeLabel->setText(GeneralText(double(fade) / 1000));
    }
    const float stand = storage->GetSceneEditingStand();
    if (std::isfinite(stand)) {
        StandDial->SetDataValue(stand);
        StandLabel->setText(GeneralText(double(stand) / 1000));
    }
    const float speed = storage->GetShowSpeed();
    ShowSpeedTB->SetValueLog(speed);
    if (std::isfinite(speed)) ShowSpeedLabel->setText(console::SpeedText(speed));
}

void TForm1::ShowPlayButtonClick() {
    auto storage = FEngine.ActiveStorage();
    const int32_t show = FPlayShowsGrid->GetButtonPressed();
    // A show must be picked in the grid before PLAY can start it.
    if (!storage || show == -1) {
        // The toggle went down with the click; nothing plays, so it must not stay down.
        ShowPlayButton->setChecked(false);
        return;
    }
    storage->ShowPlay(show, false);
    LockForPlaying();
}

void TForm1::ShowStopButtonClick() {
    auto storage = FEngine.ActiveStorage();
    if (!storage) return;
    storage->ShowStop();
    UnlockPlaying();
    // The pressed button goes back to the idle colour that PaintPlayButtonsIdle gave it.
    if (FVariant == TVariant::RGB) PaintPlayButton(PlayButtonIdleColor);
}

// While a show plays, the show grid, PLAY and the PROGRAM tab are disabled and only the speed
// panel can be used; UnlockPlaying undoes every one of these.
void TForm1::LockForPlaying() {
    FPlayShowsGrid->setEnabled(false);
    ShowPlayButton->setChecked(true);
    ShowPlayButton->setEnabled(false);
    TabControl->setTabEnabled(TabControl->indexOf(TabProgram), false);
    SpeedPanel->setEnabled(true);
}

void TForm1::UnlockPlaying() {
    FPlayShowsGrid->setEnabled(true);
    ShowPlayButton->setEnabled(true);
    ShowPlayButton->setChecked(false);
    TabControl->setTabEnabled(TabControl->indexOf(TabProgram), true);
    SpeedPanel->setEnabled(false);
}

void TForm1::OnShowsRecordClick() {
    auto storage = FEngine.ActiveStorage();
    // A click on the record grid chooses the show to edit only in edit mode; the pressed index may
    // be -1.
    if (FEditMode && storage) storage->EditShow(FRecordShowsGrid->GetButtonPressed());
}

void TForm1::AddSceneButtonClick() {
    if (auto storage = FEngine.ActiveStorage()) storage->EditAddScene();
}

void TForm1::DelSceneButtonClick() {
    if (auto storage = FEngine.ActiveStorage()) storage->EditDelShow();
}

void TForm1::RecSceneButtonClick() {
    if (auto storage = FEngine.ActiveStorage()) storage->EditRec();
}

void TForm1::ShowsNamesMIClick() {
    // A failed save has been shown; the names the user typed are kept and shown all the same.
    ui::EditShowsNames(this, FShowsNames, FOptionsFile);
    WriteShowsNames();
}

void TForm1::MenuItem2Click() {
    // Nothing to set unless the active output is an Art-Net one.
    if (auto* output = DMXOutput()) ui::EditArtNetOptions(this, output->GetActiveDMXInterface());
}

void TForm1::OutputMIClick() {
    // The same handler FormCreate sets, assigned again before the modal devices window runs; exec
    // returns when that window closes.
    FSearchDevs->OnActiveDeviceChanged = [this](void*) { OnActiveInterfaceChanged(); };
    FSearchDevs->exec();
}

} // namespace compact
