#include "apps/console/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

#include "apps/console/AboutForm.h"
#include "apps/console/AddDeviceForm.h"
#include "apps/console/ArtNetStartup.h"
#include "devices/QV.ManualDevices.h"
#include "dmx/DMXOutput.h"
#include "platform/ErrorBoundary.h"
#include "scheduler/EventsLauncherMainForm.h"
#include "ui/AdvTrackBar.h"
#include "ui/ArtNetOptions.h"
#include "ui/Dialogs.h"
#include "ui/RowColGrid.h"
#include "ui/SearchDevs.h"

namespace console {

using dmx::DMXOutput;
using foundation::Supports;

namespace {

constexpr int TagMaster = -1, TagStand = -2, TagFade = -3, TagSpeed = -4;

QSlider* NewFader(QWidget* parent, const QString& name, int tag) {
    auto* s = new QSlider(Qt::Vertical, parent);
    s->setObjectName(name);
    s->setRange(0, 255);
    s->setProperty("tag", tag);
    s->setMinimumHeight(120);
    return s;
}

QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// Qt is built to be exception neutral only in part: an error unwinding through its frames leaks and
// may leave a widget half updated. So every handler hands what it raises to the error boundary
// itself, before Qt sees it; the application object's notify is only the net for the rest.
template <class F> std::function<void()> Guard(F Fn) {
    return [Fn] { platform::Guarded(Fn); };
}

// Seconds (or a speed factor) as the device confirmed it: general format, 4 significant digits.
QString GeneralText(double x) {
    return QString::number(x, 'g', 4);
}

// Showing what came from the device is not a user move; the flag is cleared however the showing
// ends, so that one failed report cannot leave the window deaf to the user.
class TDMXChangingScope {
public:
    explicit TDMXChangingScope(bool& AFlag) : FFlag(AFlag), FWas(AFlag) { FFlag = true; }
    ~TDMXChangingScope() { FFlag = FWas; }
    TDMXChangingScope(const TDMXChangingScope&) = delete;
    TDMXChangingScope& operator=(const TDMXChangingScope&) = delete;

private:
    bool& FFlag;
    bool FWas;
};

// Nearest integer, a half to the even neighbour (the default rounding mode).
uint8_t ToChannelValue(double x) {
    return uint8_t(std::clamp(std::nearbyint(x), 0.0, 255.0));
}

} // namespace

void TChannelView::SetValue(int AValue) {
    ChValueLabel->setText(QString::number(AValue));
    ChTrackBar->setValue(AValue);
}

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName("Form1");
    setWindowTitle("Lumacue 512");
    BuildMenus();
    BuildControls();
    resize(996, 650);
    TimeOutTimer.OnTimer = [this] { TimeOutTimerTimer(); };
    FormCreate();
}

TForm1::~TForm1() {
    DetachEventsScheduler();
    FormDestroy();
}

void TForm1::BuildMenus() {
    QMenu* file = menuBar()->addMenu("File");
    file->setObjectName("FileMI");
    ModeMI = file->addAction("Go To Edit Mode");
    ModeMI->setObjectName("ModeMI");
    ModeMI->setEnabled(false); // needs an output with show memory
    connect(ModeMI, &QAction::triggered, this, Guard([this] { ModeMIClick(); }));
    ExitMI = file->addAction("Exit");
    ExitMI->setObjectName("ExitMI");
    connect(ExitMI, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("Edit");
    edit->setObjectName("EditMI");
    MemoryMI = edit->addMenu("Memory Management");
    MemoryMI->setObjectName("MemoryMI");
    MemoryMI->menuAction()->setEnabled(false); // needs an output with show memory
    auto memoryItem = [this](const char* name, const char* text, void (TForm1::*handler)()) {
        QAction* a = MemoryMI->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, Guard([this, handler] { (this->*handler)(); }));
        return a;
    };
    ClearMemoryMI = memoryItem("ClearMemoryMI", "Clear Device Memory", &TForm1::ClearMemoryMIClick);
    BackupMemoriMI = memoryItem("BackupMemoriMI", "Backup Memory", &TForm1::SaveBackupMIClick);
    RestoreMemoryMI = memoryItem("RestoreMemoryMI", "Restore Memory", &TForm1::RestoreMemoryMIClick);
    ArtNetMI = edit->addAction("ArtNet Options");
    ArtNetMI->setObjectName("ArtNetMI");
    ArtNetMI->setEnabled(false);
    connect(ArtNetMI, &QAction::triggered, this, Guard([this] { ArtNetMIClick(); }));

    QMenu* view = menuBar()->addMenu("View");
    view->setObjectName("ViewMI");
    OutputMI = view->addAction("Devices");
    OutputMI->setObjectName("OutputMI");
    connect(OutputMI, &QAction::triggered, this, Guard([this] { OutputMIClick(); }));
    AddDeviceMI = view->addAction("Add Device by Address…");
    AddDeviceMI->setObjectName("AddDeviceMI");
    connect(AddDeviceMI, &QAction::triggered, this, Guard([this] { AddDeviceMIClick(); }));
    EventsLauncherMI = view->addAction("Events Scheduler");
    EventsLauncherMI->setObjectName("EventsLauncherMI");
    connect(EventsLauncherMI, &QAction::triggered, this, Guard([this] { EventsLauncherMIClick(); }));

    QMenu* help = menuBar()->addMenu("Help");
    help->setObjectName("MenuItem1");
    MenuItem2 = help->addAction("About");
    MenuItem2->setObjectName("MenuItem2");
    connect(MenuItem2, &QAction::triggered, this, Guard([this] { MenuItem2Click(); }));
}

void TForm1::BuildControls() {
    auto* central = new QWidget(this);
    central->setObjectName("MainLayout");
    setCentralWidget(central);
    auto* mainLayout = new QVBoxLayout(central);

    ChannelsGroup = new QGroupBox("DMX OUTPUT", central);
    ChannelsGroup->setObjectName("ChannelsGroup");
    mainLayout->addWidget(ChannelsGroup, 3);
    auto* groupLayout = new QHBoxLayout(ChannelsGroup);

    auto* masterPanel = new QWidget(ChannelsGroup);
    auto* masterLayout = new QVBoxLayout(masterPanel);
    MasterTrackBar = NewFader(masterPanel, "MasterTrackBar", TagMaster);
    MasterValueLabel = NewLabel(masterPanel, "MasterValueLabel", "0");
    masterLayout->addWidget(MasterTrackBar, 1, Qt::AlignHCenter);
    masterLayout->addWidget(MasterValueLabel);
    masterLayout->addWidget(NewLabel(masterPanel, "LabelMaster", "MASTER"));
    groupLayout->addWidget(masterPanel);

    auto* live = LiveDMXLayout = new QWidget(ChannelsGroup);
    live->setObjectName("LiveDMXLayout");
    auto* liveLayout = new QHBoxLayout(live);
    liveLayout->setSpacing(2);
    for (int i = 0; i < FadersPerPage; ++i) {
        const QString n = QString::number(i + 1);
        auto* panel = new QWidget(live);
        panel->setObjectName("Panel" + n);
        auto* pl = new QVBoxLayout(panel);
        pl->setContentsMargins(0, 0, 0, 0);
        TrackBars[i] = NewFader(panel, "TrackBar" + n, i);
        ValueLabels[i] = NewLabel(panel, "ValueLabel" + n, "0");
        Labels[i] = NewLabel(panel, "Label" + n, n);
        pl->addWidget(TrackBars[i], 1, Qt::AlignHCenter);
        pl->addWidget(ValueLabels[i]);
        pl->addWidget(Labels[i]);
        Panels[i] = panel;
        liveLayout->addWidget(panel);
    }
    groupLayout->addWidget(live, 1);

    auto* buttons = new QHBoxLayout();
    Button1 = NewButton(central, "Button1", "All Full");
    Button3 = NewButton(central, "Button3", "All Zero");
    PrevPageButton = NewButton(central, "PrevPageButton", "<");
    NextPageButton = NewButton(central, "NextPageButton", ">");
    BlackOutButton = NewButton(central, "BlackOutButton", "BlackOut");
    BlackOutButton->setCheckable(true);
    PrevPageButton->setEnabled(false);
    PrevPageButton->setVisible(false);
    NextPageButton->setVisible(false);
    for (QPushButton* b : {Button1, Button3, PrevPageButton, NextPageButton, BlackOutButton})
        buttons->addWidget(b);
    mainLayout->addLayout(buttons);
    BuildShowsScenes(central);
    mainLayout->addWidget(ShowsScenesLayout, 4);

    InfoLabel = NewLabel(this, "InfoLabel", "No active DMX device");
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    EventsStatusLabel = NewLabel(this, "EventsStatusLabel", "Events Stopped");
    EventsStatusCircle = NewLabel(this, "EventsStatusCircle", "");
    EventsStatusCircle->setFixedSize(14, 14);
    EventsStatusCircle->setStyleSheet("border-radius: 7px; background: #8B0000;");
    statusBar()->addWidget(InfoLabel, 1);
    statusBar()->addPermanentWidget(EventsStatusLabel);
    statusBar()->addPermanentWidget(EventsStatusCircle);

    auto onChange = [this](QSlider* s) {
        connect(s, &QSlider::valueChanged, this,
                [this, s](int v) { platform::Guarded([&] { TrackBar1Change(s, v); }); });
    };
    onChange(MasterTrackBar);
    for (QSlider* s : TrackBars)
        onChange(s);
    connect(Button1, &QPushButton::clicked, this, Guard([this] { Button1Click(); }));
    connect(Button3, &QPushButton::clicked, this, Guard([this] { Button3Click(); }));
    connect(PrevPageButton, &QPushButton::clicked, this, Guard([this] { PrevPageButtonClick(); }));
    connect(NextPageButton, &QPushButton::clicked, this, Guard([this] { NextPageButtonClick(); }));
    connect(BlackOutButton, &QPushButton::clicked, this, Guard([this] { BlackOutButtonClick(); }));
}

void TForm1::FormCreate() {
    for (int i = 0; i < FadersPerPage; ++i)
        FChannels[i] = TChannelView::Create(TrackBars[i], ValueLabels[i]);
    FMaster = TChannelView::Create(MasterTrackBar, MasterValueLabel);
    CreateGrids();
    PrevPageButton->setVisible(true);
    NextPageButton->setVisible(true);
    // The devices window takes over the registry's events; the console hears of every change of
    // the active output through it from now on, whether the window was ever opened or not.
    FSearchDevs = new ui::TFormSearchDevs(this);
    FSearchDevs->OnActiveDeviceChanged = [this](void*) { ActiveDeviceChanged(); };
}

void TForm1::FormDestroy() {
    // In this order: no notification may reach a window that is going away.
    auto* output = DMXOutput();
    if (FSearchDevs) FSearchDevs->OnActiveDeviceChanged = nullptr;
    Unbind();
    if (output) output->SetActiveDMXInterface(nullptr);
}

void TForm1::Unbind() {
    if (!FBound) return;
    FBound->SetOnDMXChanged(nullptr);
    if (auto storage = Supports<dmx::IDMXStorageInterface>(FBound)) storage->SetOnEditParamsChange(nullptr);
    FBound = nullptr;
}

void TForm1::TrackBar1Change(QObject* Sender, double X) {
    const int tag = Sender->property("tag").toInt();
    // The value labels follow the faders whoever moved them.
    if (tag >= 0 && tag < FadersPerPage)
        ValueLabels[tag]->setText(QString::number(int(X)));
    else if (tag == TagMaster)
        MasterValueLabel->setText(QString::number(int(X)));
    if (FDMXChanging) return;
    const int channel = tag >= 0 ? tag + FInitialChannel : tag;
    if (TimeOutTimer.GetEnabled()) {
        auto* active = DMXOutput() ? DMXOutput()->GetActiveDMXInterface() : nullptr;
        if (active != FPendingFor) FPending.clear();
        FPendingFor = active;
        for (auto& p : FPending)
            if (p.Channel == channel) {
                p.X = X;
                return;
            }
        FPending.push_back({tag, channel, X});
        return;
    }
    SendChange(tag, channel, X);
    TimeOutTimer.SetEnabled(true);
}

void TForm1::SendChange(int Tag, int Channel, double X) {
    auto* output = DMXOutput();
    if (!output) return;
    if (Tag >= 0 || Tag == TagMaster) return output->setDMXCh(Channel, ToChannelValue(X));
    auto storage = Supports<dmx::IDMXStorageInterface>(output->GetActiveDMXInterface());
    if (!storage) return;
    if (Tag == TagStand)
        storage->SetSceneEditingStand(float(X));
    else if (Tag == TagFade)
        storage->SetSceneEditingFade(float(X));
    else if (Tag == TagSpeed)
        storage->SetShowSpeed(float(X));
}

void TForm1::TimeOutTimerTimer() {
    if (FPending.empty()) return TimeOutTimer.SetEnabled(false);
    // One change per interval: the timer keeps running for the next one.
    TPendingChange p = FPending.front();
    FPending.pop_front();
    SendChange(p.Tag, p.Channel, p.X);
}

void TForm1::NextPageButtonClick() {
    if (FInitialChannel + FadersPerPage >= dmx::DMXChannels) return;
    FInitialChannel += FadersPerPage;
    RefreshShownFaders();
}

void TForm1::PrevPageButtonClick() {
    if (FInitialChannel == 0) return;
    FInitialChannel -= FadersPerPage;
    RefreshShownFaders();
}

void TForm1::RefreshShownFaders() {
    PrevPageButton->setEnabled(FInitialChannel != 0);
    NextPageButton->setEnabled(FInitialChannel + FadersPerPage < dmx::DMXChannels);
    for (int i = 0; i < FadersPerPage; ++i) {
        Panels[i]->setVisible(FInitialChannel + i < dmx::DMXChannels);
        Labels[i]->setText(QString::number(FInitialChannel + i + 1));
    }
    // Showing the new page's values is not a user move.
    TDMXChangingScope changing(FDMXChanging);
    auto* output = DMXOutput();
    for (int i = 0; i < std::min(FadersPerPage, dmx::DMXChannels - FInitialChannel); ++i)
        FChannels[i].SetValue(output ? output->getDMXCh(FInitialChannel + i) : 0);
}

void TForm1::Button1Click() {
    if (auto* active = DMXOutput() ? DMXOutput()->GetActiveDMXInterface() : nullptr) active->SetAllFull();
}

void TForm1::Button3Click() {
    if (auto* active = DMXOutput() ? DMXOutput()->GetActiveDMXInterface() : nullptr) active->SetAllZero();
}

void TForm1::BlackOutButtonClick() {
    if (auto* active = DMXOutput() ? DMXOutput()->GetActiveDMXInterface() : nullptr)
        active->SetBlackOut(BlackOutButton->isChecked());
}

void TForm1::ActiveDeviceChanged() {
    Unbind();
    dmx::IDMXInterface* active = DMXOutput() ? DMXOutput()->GetActiveDMXInterface() : nullptr;
    // Moves made for the output that went must not reach the one that came.
    if (active != FPendingFor) FPending.clear();
    if (!active) {
        InfoLabel->setText("No active DMX device");
        // Nothing left to edit or play: the controls of the output that went must not stay
        // enabled, and a lock for its show must not keep the faders dead.
        SwitchEditMode(false);
        EnableDeviceControls(false, false);
        UnlockPlaying();
        return;
    }
    FBound = active;
    active->SetOnDMXChanged([this](int32_t ch, int32_t v) { OnDMXACKed(ch, v); });
    auto storage = Supports<dmx::IDMXStorageInterface>(active);
    if (storage) storage->SetOnEditParamsChange([this](void*) { OnSceneEditACKed(); });
    const bool artNet = bool(Supports<dmx::IDMXArtNetInterfaceDelegate>(active));
    SwitchEditMode(false);
    // The window's flag may have been off while this output was left in edit mode (another output
    // was bound meanwhile): the device must not stay in a mode the window does not show.
    if (storage && storage->GetEditMode()) storage->SetEditMode(false);
    EnableDeviceControls(bool(storage), artNet);
    // The lock shows what this output does now: the faders stay live unless it plays a show.
    if (storage && storage->GetShowPlaying() != -1)
        LockForPlaying(storage->GetShowPlayingStopAndGo());
    else
        UnlockPlaying();
    InfoLabel->setText("Active Device: " + QString::fromStdString(active->GetName()));

    TDMXChangingScope changing(FDMXChanging);
    for (int i = 0; i < FadersPerPage && FInitialChannel + i < dmx::DMXChannels; ++i)
        FChannels[i].SetValue(active->getDMXCh(FInitialChannel + i));
    FMaster.SetValue(active->GetDMXMaster());
    BlackOutButton->setChecked(active->GetBlackOut());
}

void TForm1::OnDMXACKed(int32_t AChannel, int32_t AValue) {
    TDMXChangingScope changing(FDMXChanging);
    if (AChannel == dmx::DMXChMaster)
        FMaster.SetValue(AValue);
    else if (AChannel >= FInitialChannel && AChannel < FInitialChannel + FadersPerPage)
        FChannels[AChannel - FInitialChannel].SetValue(AValue);
}

void TForm1::ArtNetMIClick() {
    if (auto* output = DMXOutput()) ui::EditArtNetOptions(this, output->GetActiveDMXInterface());
}

void TForm1::OutputMIClick() {
    FSearchDevs->OnActiveDeviceChanged = [this](void*) { ActiveDeviceChanged(); };
    FSearchDevs->exec();
}

void TForm1::AddDeviceMIClick() {
    TFormAddDevice form(this);
    if (form.exec() != QDialog::Accepted || !form.Spec()) return;
    const TAddDeviceSpec& spec = *form.Spec();
    if (spec.Kind == TAddDeviceSpec::ArtNetNode) {
        FAddedOutputs.push_back(NewArtNetNode({spec.Address, spec.Subnet, spec.Universe}));
        return;
    }
    // Refused (an address in use, no model for the type) with the reason, through the boundary.
    devices::AddDeviceByAddress(spec.DevType, spec.Address, spec.Port);
}

void TForm1::MenuItem2Click() {
    TFormAbout about(this);
    about.exec();
}

// ---- shows and scenes

void TForm1::BuildShowsScenes(QWidget* AParent) {
    ShowsScenesLayout = new QWidget(AParent);
    ShowsScenesLayout->setObjectName("ShowsScenesLayout");
    ShowsScenesLayout->setEnabled(false); // needs an output with show memory
    auto* area = new QHBoxLayout(ShowsScenesLayout);
    area->setContentsMargins(0, 0, 0, 0);

    ShowsGroupBox = new QGroupBox("SHOWS", ShowsScenesLayout);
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
    ShowPrevButton->setEnabled(false);
    ShowNextButton->setEnabled(false);
    for (QPushButton* b :
         {ShowPlayButton, ShowPlayStpGoButton, ShowStopButton, ShowPrevButton, ShowNextButton})
        play->addWidget(b);
    shows->addWidget(PlayShowLayout);

    SpeedPanel = new QWidget(ShowsGroupBox);
    SpeedPanel->setObjectName("SpeedPanel");
    SpeedPanel->setEnabled(false);
    auto* speed = new QHBoxLayout(SpeedPanel);
    speed->setContentsMargins(0, 0, 0, 0);
    ShowSpeedTB = new ui::TTrackBar(Qt::Horizontal, SpeedPanel);
    ShowSpeedTB->setObjectName("ShowSpeedTB");
    ShowSpeedTB->SetMax(10);
    ShowSpeedTB->SetMin(0.1f);
    ShowSpeedTB->SetValue(1.0f);
    ShowSpeedTB->setProperty("tag", TagSpeed);
    ShowSpeedLabel = NewLabel(SpeedPanel, "ShowSpeedLabel", "0");
    ShowSpeedLabel->setMinimumWidth(48);
    speed->addWidget(NewLabel(SpeedPanel, "LabelSpeed", "SPEED"));
    speed->addWidget(ShowSpeedTB, 1);
    speed->addWidget(ShowSpeedLabel);
    shows->addWidget(SpeedPanel);
    area->addWidget(ShowsGroupBox, 3);

    ScenesGroupBox = new QGroupBox("SCENES", ShowsScenesLayout);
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

    EditGB = new QGroupBox("EDIT", ShowsScenesLayout);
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
    auto timeBar = [this, edit](const char* name, int tag, const char* labelName, const char* caption,
                                QLabel*& valueLabel, int row) {
        auto* tb = new ui::TTrackBar(Qt::Horizontal, EditGB);
        tb->setObjectName(name);
        tb->SetMax(10000); // milliseconds
        tb->SetMin(100);
        tb->SetValue(100);
        tb->setProperty("tag", tag);
        valueLabel = NewLabel(EditGB, labelName, "");
        edit->addWidget(NewLabel(EditGB, tag == TagStand ? "LabelStand" : "LabelFade", caption), row, 0, 1,
                        2);
        edit->addWidget(tb, row + 1, 0);
        edit->addWidget(valueLabel, row + 1, 1);
        return tb;
    };
    StandTB = timeBar("StandTB", TagStand, "StandLabel", "STAND", StandLabel, 4);
    FadeTB = timeBar("FadeTB", TagFade, "FadeLabel", "FADE", FadeLabel, 6);
    area->addWidget(EditGB, 2);

    auto click = [this](QPushButton* b, void (TForm1::*handler)()) {
        connect(b, &QPushButton::clicked, this, Guard([this, handler] { (this->*handler)(); }));
    };
    click(ShowPlayButton, &TForm1::ShowPlayButtonClick);
    click(ShowPlayStpGoButton, &TForm1::ShowPlayStpGoButtonClick);
    click(ShowStopButton, &TForm1::ShowStopButtonClick);
    click(ShowPrevButton, &TForm1::ShowPrevButtonClick);
    click(ShowNextButton, &TForm1::ShowNextButtonClick);
    click(Button5, &TForm1::Button5Click);
    click(EditPrevButton, &TForm1::EditPrevButtonClick);
    click(EditNextButton, &TForm1::EditNextButtonClick);
    click(LiveButton, &TForm1::LiveButtonClick);
    click(DelShowButton, &TForm1::DelShowButtonClick);
    click(DelSceneButton, &TForm1::DelSceneButtonClick);
    click(RecButton, &TForm1::RecButtonClick);
    click(AddButton, &TForm1::AddButtonClick);
    ShowSpeedTB->OnChange = [this](void*) { platform::Guarded([this] { ShowSpeedTBChange(); }); };
    for (ui::TTrackBar* tb : {StandTB, FadeTB})
        tb->OnChange = [this, tb](void*) { platform::Guarded([&] { TrackBar1Change(tb, tb->GetValue()); }); };
}

void TForm1::CreateGrids() {
    FShowsGrid = new ui::TButtonsGrid(ShowsGroupBox);
    FShowsGrid->setObjectName("FShowsGrid");
    FShowsGrid->SetRowCount(3);
    FShowsGrid->SetColCount(8);
    FScenesGrid = new ui::TButtonsGrid(ScenesGroupBox);
    FScenesGrid->setObjectName("FScenesGrid");
    FScenesGrid->SetRowCount(10);
    FScenesGrid->SetColCount(10);
    static_cast<QBoxLayout*>(ShowsGroupBox->layout())->insertWidget(0, FShowsGrid, 1);
    static_cast<QBoxLayout*>(ScenesGroupBox->layout())->insertWidget(0, FScenesGrid, 1);
    FShowsGrid->OnChange = [this](void*) { platform::Guarded([this] { ShowsGridChange(); }); };
    FScenesGrid->OnChange = [this](void*) { platform::Guarded([this] { ScenesGridChange(); }); };
}

IPtr<dmx::IDMXStorageInterface> TForm1::Storage() {
    auto* output = DMXOutput();
    return output ? Supports<dmx::IDMXStorageInterface>(output->GetActiveDMXInterface()) : nullptr;
}

void TForm1::EnableDeviceControls(bool AStorage, bool AArtNet) {
    ShowsScenesLayout->setEnabled(AStorage);
    ModeMI->setEnabled(AStorage);
    MemoryMI->menuAction()->setEnabled(AStorage);
    EditGB->setEnabled(AStorage && FEditMode);
    ArtNetMI->setEnabled(AArtNet);
}

void TForm1::ModeMIClick() {
    if (Storage()) SwitchEditMode(!FEditMode);
}

void TForm1::SwitchEditMode(bool AEditMode) {
    if (AEditMode == FEditMode) return;
    FEditMode = AEditMode;
    FShowsGrid->SetButtonPressed(-1);
    FScenesGrid->SetButtonPressed(-1);
    ModeMI->setText(AEditMode ? "Go To Live Mode" : "Go To Edit Mode");
    EditGB->setEnabled(AEditMode);
    PlayShowLayout->setEnabled(!AEditMode);
    PlaySceneLayout->setEnabled(!AEditMode);
    if (auto storage = Storage()) storage->SetEditMode(AEditMode);
}

void TForm1::ShowsGridChange() {
    auto storage = Storage();
    if (storage && FEditMode) storage->EditShow(FShowsGrid->GetButtonPressed());
}

void TForm1::ScenesGridChange() {
    auto storage = Storage();
    if (storage && FEditMode) storage->EditScene(FScenesGrid->GetButtonPressed());
}

void TForm1::ShowPlayButtonClick() {
    auto storage = Storage();
    if (!storage) return;
    storage->ShowPlay(FShowsGrid->GetButtonPressed(), false);
    LockForPlaying(false);
}

void TForm1::ShowPlayStpGoButtonClick() {
    auto storage = Storage();
    if (!storage) return;
    storage->ShowPlay(FShowsGrid->GetButtonPressed(), true);
    LockForPlaying(true);
}

void TForm1::ShowStopButtonClick() {
    auto storage = Storage();
    if (!storage) return;
    storage->ShowStop();
    UnlockPlaying();
}

void TForm1::ShowPrevButtonClick() {
    if (auto storage = Storage()) storage->ShowPrev();
}

void TForm1::ShowNextButtonClick() {
    if (auto storage = Storage()) storage->ShowNext();
}

void TForm1::ShowSpeedTBChange() {
    TrackBar1Change(ShowSpeedTB, ShowSpeedTB->GetValueLog());
}

void TForm1::Button5Click() {
    if (auto storage = Storage()) storage->ScenePlay(FScenesGrid->GetButtonPressed());
}

void TForm1::LockForPlaying(bool AStopAndGo) {
    ScenesGroupBox->setEnabled(false);
    FShowsGrid->setEnabled(false);
    // The toggle of the way it plays stays pressed, also when the lock comes from a binding.
    ShowPlayButton->setChecked(!AStopAndGo);
    ShowPlayStpGoButton->setChecked(AStopAndGo);
    ShowPlayButton->setEnabled(false);
    ShowPlayStpGoButton->setEnabled(false);
    LiveDMXLayout->setEnabled(false);
    SpeedPanel->setEnabled(true);
    ShowPrevButton->setEnabled(AStopAndGo);
    ShowNextButton->setEnabled(AStopAndGo);
}

void TForm1::UnlockPlaying() {
    ScenesGroupBox->setEnabled(true);
    FShowsGrid->setEnabled(true);
    ShowPlayButton->setEnabled(true);
    ShowPlayStpGoButton->setEnabled(true);
    ShowPlayButton->setChecked(false);
    ShowPlayStpGoButton->setChecked(false);
    LiveDMXLayout->setEnabled(true);
    SpeedPanel->setEnabled(false);
    ShowPrevButton->setEnabled(false);
    ShowNextButton->setEnabled(false);
}

void TForm1::EditPrevButtonClick() {
    if (auto storage = Storage()) storage->EditPrevScene();
}

void TForm1::EditNextButtonClick() {
    if (auto storage = Storage()) storage->EditNextScene();
}

void TForm1::LiveButtonClick() {
    if (FDMXChanging) return;
    if (auto storage = Storage()) storage->SetLiveMode(LiveButton->isChecked());
}

void TForm1::DelShowButtonClick() {
    if (auto storage = Storage()) storage->EditDelShow();
}

void TForm1::DelSceneButtonClick() {
    if (auto storage = Storage()) storage->EditDelScene();
}

void TForm1::RecButtonClick() {
    if (auto storage = Storage()) storage->EditRec();
}

void TForm1::AddButtonClick() {
    if (auto storage = Storage()) storage->EditAddScene();
}

void TForm1::OnSceneEditACKed() {
    auto storage = Storage();
    if (!storage) return;
    TDMXChangingScope changing(FDMXChanging);
    LiveButton->setChecked(storage->GetLiveMode());
    // The device's numbers reach further than the grids (a byte from the wire): one the grid has no
    // button for releases the pressed one rather than leaving a stale selection on show.
    auto press = [](ui::TButtonsGrid* grid, int32_t index) {
        grid->SetButtonPressed(index >= 0 && index < grid->GetButtonsCount() ? index : -1);
    };
    press(FScenesGrid, storage->GetSceneCurrent());
    if (FEditMode) press(FShowsGrid, storage->GetShowEditing());
    // Times and speed come from the wire as floats: the bars' setters ignore NaN and infinities,
    // and a label keeps the last value it could show.
    const float fade = storage->GetSceneEditingFade();
    FadeTB->SetValue(fade);
    if (std::isfinite(fade)) FadeLabel->setText(GeneralText(double(fade) / 1000));
    const float stand = storage->GetSceneEditingStand();
    StandTB->SetValue(stand);
    if (std::isfinite(stand)) StandLabel->setText(GeneralText(double(stand) / 1000));
    const float speed = storage->GetShowSpeed();
    ShowSpeedTB->SetValueLog(speed);
    if (std::isfinite(speed)) ShowSpeedLabel->setText(speed == 0 ? "0" : GeneralText(1.0 / double(speed)));
    BlackOutButton->setChecked(storage->GetBlackOut());
}

void TForm1::ClearMemoryMIClick() {
    auto storage = Storage();
    if (!storage) return;
    if (ui::AskOkCancel("This will clear the entire memory of the device. Are you sure?"))
        storage->ClearMemory();
}

namespace {
ui::TFileDialogOptions BackupFileOptions(const char* ATitle) {
    ui::TFileDialogOptions o;
    o.Title = ATitle;
    o.Filter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*";
    o.DefaultExt = "bin";
    return o;
}
} // namespace

void TForm1::SaveBackupMIClick() {
    auto storage = Storage();
    if (!storage) return;
    const std::string name = ui::SaveFileDialog(BackupFileOptions("Backup Memory"));
    if (!name.empty()) storage->SaveCuesToFile(name);
}

void TForm1::RestoreMemoryMIClick() {
    auto storage = Storage();
    if (!storage) return;
    const std::string name = ui::OpenFileDialog(BackupFileOptions("Restore Memory"));
    if (!name.empty()) storage->LoadCuesFromFile(name);
}

// --- The events scheduler ------------------------------------------------------------------------

scheduler::TFormEventsLauncher* TForm1::EventsScheduler() {
    scheduler::TFormEventsLauncher* form = scheduler::FormEventsLauncher();
    // Execution is switched on and off inside that window (or at start-up), so the lamp follows
    // the launcher rather than this menu.
    form->OnExecutingChange = [this](bool AExecuting) { ShowEventsStatus(AExecuting); };
    return form;
}

void TForm1::DetachEventsScheduler() {
    if (auto* form = scheduler::FormEventsLauncher(false)) form->OnExecutingChange = nullptr;
}

void TForm1::EventsLauncherMIClick() {
    scheduler::TFormEventsLauncher* form = EventsScheduler();
    form->show();
    form->raise();
    form->activateWindow();
    ShowEventsStatus(form->Executing());
}

void TForm1::ShowEventsStatus(bool AExecuting) {
    EventsStatusLabel->setText(AExecuting ? "Events Executing" : "Events Stopped");
    EventsStatusCircle->setStyleSheet(
        QString("border-radius: 7px; background: %1;").arg(AExecuting ? "#008000" : "#8B0000"));
}

bool TForm1::FormCloseQuery() {
    // A scheduler never made has nothing executing.
    scheduler::TFormEventsLauncher* form = scheduler::FormEventsLauncher(false);
    if (!form || !form->Executing()) return true;
    return ui::ConfirmOkCancel("There are events executing. Are you sure you want to quit?");
}

void TForm1::closeEvent(QCloseEvent* Event) {
    bool close = true;
    platform::Guarded([&] { close = FormCloseQuery(); });
    if (close)
        Event->accept();
    else
        Event->ignore();
}

} // namespace console
