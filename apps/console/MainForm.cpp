/*
 * Lays out and runs the console's main window. It holds a master fader and one page of
 * FadersPerPage channel faders, the full, zero, blackout and paging buttons, the shows panel, and
 * a status bar with the events lamp. A fader move goes through TrackBar1Change, which updates its
 * label and passes the slider's tag and value to the fader engine. The engine calls back through
 * OnShowValue, OnBound and OnEditParamsChange to move faders, enable the menus the bound output
 * supports, and resync blackout and lamps. FormCreate needs the built controls: it makes the MIDI
 * surface, the channel views, and the devices window whose active-device notices rebind the
 * engine.
 */
#include "apps/console/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <functional>

#include "apps/common/ArtNetStartup.h"
#include "apps/common/Controls.h"
#include "apps/console/AboutForm.h"
#include "apps/console/AddDeviceForm.h"
#include "apps/console/MidiForm.h"
#include "devices/QV.ManualDevices.h"
#include "dmx/DMX.Delegate.sACN.h"
#include "dmx/DMXOutput.h"
#include "platform/ErrorBoundary.h"
#include "scheduler/EventsLauncherMainForm.h"
#include "ui/ArtNetOptions.h"
#include "ui/SearchDevs.h"
#include "uiseams/Dialogs.h"

namespace console {

using dmx::DMXOutput;
using foundation::Supports;

namespace {

// A fader that repaints, when its value changes, only the strip between where its handle was
// painted and where it is now. A slider repaints whole otherwise, and 24 of them moving at once
// (a box's sweep) cost the main thread more than the rest of the window's work together.
class TFaderSlider : public QSlider {
public:
    using QSlider::QSlider;

protected:
    // Only value changes with a known last handle position take the short path. The repainted
    // strip is the union of the old and new handle rects, stretched across the fader and padded by
    // Margin. Example, vertical: old handle at y 100–110, new at 80–90, union 80–110, repaint y
    // 77–113 over the full width.
    void sliderChange(SliderChange AChange) override {
        if (AChange != SliderValueChange || FPainted.isNull()) return QSlider::sliderChange(AChange);
        // A few pixels either side for what a style draws around its handle (a shadow, a frame).
        constexpr int Margin = 3;
        QRect strip = FPainted.united(HandleRect());
        if (orientation() == Qt::Vertical)
            strip = QRect(0, strip.top() - Margin, width(), strip.height() + 2 * Margin);
        else
            strip = QRect(strip.left() - Margin, 0, strip.width() + 2 * Margin, height());
        update(strip);
    }
    // The handle rect is recorded after each paint, so the next value change knows what to erase.
    void paintEvent(QPaintEvent* AEvent) override {
        QSlider::paintEvent(AEvent);
        FPainted = HandleRect();
    }
    // Whatever else changes how it looks repaints it whole, and the next value change too.
    void resizeEvent(QResizeEvent* AEvent) override {
        FPainted = {};
        QSlider::resizeEvent(AEvent);
    }
    void changeEvent(QEvent* AEvent) override {
        FPainted = {};
        QSlider::changeEvent(AEvent);
    }

private:
    // Asks the current style where it draws the handle for the slider's present value and
    // geometry.
    QRect HandleRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
    QRect FPainted; // where the handle was last painted; null: repaint whole
};

// Faders cover 0 to 255. The "tag" property tells TrackBar1Change which fader moved: 0 to
// FadersPerPage-1 for the page's slots, ui::TagMaster for the master.
QSlider* NewFader(QWidget* parent, const QString& name, int tag) {
    auto* s = new TFaderSlider(Qt::Vertical, parent);
    s->setObjectName(name);
    s->setRange(0, 255);
    s->setProperty("tag", tag);
    s->setMinimumHeight(120);
    return s;
}

// A fader's value label, sized once for the widest value: a label whose size is fixed changes its
// text without laying the window out again, which a box moving every fader at once would do
// dozens of times a second.
QLabel* NewValueLabel(QWidget* parent, const QString& name) {
    QLabel* l = NewLabel(parent, name, "255");
    l->setFixedSize(l->sizeHint());
    l->setText("0");
    return l;
}

} // namespace

// Sets the label before the slider. The slider's setValue emits valueChanged when the value
// differs, which also runs TrackBar1Change.
void TChannelView::SetValue(int AValue) {
    ChValueLabel->setText(QString::number(AValue));
    ChTrackBar->setValue(AValue);
}

// Controls are built before FormCreate, which reads the faders, labels and shows panel they
// create.
TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName("Form1");
    setWindowTitle("Lumacue 512");
    BuildMenus();
    BuildControls();
    resize(996, 650);
    FormCreate();
}

// The scheduler's callback is detached first so a later execution change cannot repaint this
// window's lamp.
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
    connect(ModeMI, &QAction::triggered, this, Guard([this] { ShowsScenesLayout->ModeMIClick(); }));
    ExitMI = file->addAction("Exit");
    ExitMI->setObjectName("ExitMI");
    connect(ExitMI, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("Edit");
    edit->setObjectName("EditMI");
    MemoryMI = edit->addMenu("Memory Management");
    MemoryMI->setObjectName("MemoryMI");
    MemoryMI->menuAction()->setEnabled(false); // needs an output with show memory
    // Adds one Memory Management action with a name for tests and a guarded handler; the three
    // memory actions all forward to the shows panel.
    auto memoryItem = [this](const char* name, const char* text, std::function<void()> handler) {
        QAction* a = MemoryMI->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, Guard(std::move(handler)));
        return a;
    };
    ClearMemoryMI = memoryItem("ClearMemoryMI", "Clear Device Memory",
                               [this] { ShowsScenesLayout->ClearMemoryMIClick(); });
    BackupMemoriMI =
        memoryItem("BackupMemoriMI", "Backup Memory", [this] { ShowsScenesLayout->SaveBackupMIClick(); });
    RestoreMemoryMI = memoryItem("RestoreMemoryMI", "Restore Memory",
                                 [this] { ShowsScenesLayout->RestoreMemoryMIClick(); });
    ArtNetMI = edit->addAction("ArtNet Options");
    ArtNetMI->setObjectName("ArtNetMI");
    // Enabled only by OnOutputBound when the bound output has an Art-Net delegate.
    ArtNetMI->setEnabled(false);
    connect(ArtNetMI, &QAction::triggered, this, Guard([this] { ArtNetMIClick(); }));
    MidiMI = edit->addAction("MIDI…");
    MidiMI->setObjectName("MidiMI");
    connect(MidiMI, &QAction::triggered, this, Guard([this] { MidiMIClick(); }));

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
    MasterTrackBar = NewFader(masterPanel, "MasterTrackBar", ui::TagMaster);
    MasterValueLabel = NewValueLabel(masterPanel, "MasterValueLabel");
    masterLayout->addWidget(MasterTrackBar, 1, Qt::AlignHCenter);
    masterLayout->addWidget(MasterValueLabel, 0, Qt::AlignHCenter);
    masterLayout->addWidget(NewLabel(masterPanel, "LabelMaster", "MASTER"));
    groupLayout->addWidget(masterPanel);

    auto* live = LiveDMXLayout = new QWidget(ChannelsGroup);
    live->setObjectName("LiveDMXLayout");
    auto* liveLayout = new QHBoxLayout(live);
    liveLayout->setSpacing(2);
    // Object names count from 1 ("TrackBar1") while tags count from 0, matching the indexes of
    // TrackBars and ValueLabels.
    for (int i = 0; i < FadersPerPage; ++i) {
        const QString n = QString::number(i + 1);
        auto* panel = new QWidget(live);
        panel->setObjectName("Panel" + n);
        auto* pl = new QVBoxLayout(panel);
        pl->setContentsMargins(0, 0, 0, 0);
        TrackBars[i] = NewFader(panel, "TrackBar" + n, i);
        ValueLabels[i] = NewValueLabel(panel, "ValueLabel" + n);
        Labels[i] = NewLabel(panel, "Label" + n, n);
        pl->addWidget(TrackBars[i], 1, Qt::AlignHCenter);
        pl->addWidget(ValueLabels[i], 0, Qt::AlignHCenter);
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
    // The page buttons stay hidden until FormCreate. Their enabled state is later taken from the
    // engine in RefreshShownFaders.
    PrevPageButton->setEnabled(false);
    PrevPageButton->setVisible(false);
    NextPageButton->setVisible(false);
    for (QPushButton* b : {Button1, Button3, PrevPageButton, NextPageButton, BlackOutButton})
        buttons->addWidget(b);
    mainLayout->addLayout(buttons);
    ShowsScenesLayout = new TShowsPanel(FEngine, central);
    mainLayout->addWidget(ShowsScenesLayout, 4);

    // The info label starts with the no-device text, which OnOutputBound replaces once an output
    // is bound or awaited.
    InfoLabel = NewLabel(this, "InfoLabel", "No active DMX device");
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    EventsStatusLabel = NewLabel(this, "EventsStatusLabel", "Events Stopped");
    EventsStatusCircle = NewLabel(this, "EventsStatusCircle", "");
    EventsStatusCircle->setFixedSize(14, 14);
    EventsStatusCircle->setStyleSheet("border-radius: 7px; background: #8B0000;");
    statusBar()->addWidget(InfoLabel, 1);
    statusBar()->addPermanentWidget(EventsStatusLabel);
    statusBar()->addPermanentWidget(EventsStatusCircle);

    // Every fader reports through the same handler with itself as sender, so the tag is read from
    // the slider that moved.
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
    // Learn hears of the buttons a box can press.
    for (auto [button, kind] :
         {std::pair{PrevPageButton, ui::mtPageDown}, std::pair{NextPageButton, ui::mtPageUp},
          std::pair{BlackOutButton, ui::mtBlackOut}})
        connect(button, &QPushButton::clicked, this, Guard([this, kind] {
                    // These buttons carry two connections: the earlier one acts and this one
                    // reports the target to MIDI learn. FMidi is absent before FormCreate and
                    // after FormDestroy, hence the check.
                    if (FMidi) FMidi->Touched({kind});
                }));
}

void TForm1::FormCreate() {
    // The MIDI surface shares the engine and loads its map from the map file; a load error is
    // reported below.
    FMidi = std::make_unique<ui::TMidiSurface>(FEngine, ui::MidiMapFileName());
    // Slot i's view pairs TrackBars[i] with ValueLabels[i], the same index ShowValue uses for
    // fader i.
    for (int i = 0; i < FadersPerPage; ++i)
        FChannels[i] = TChannelView::Create(TrackBars[i], ValueLabels[i]);
    FMaster = TChannelView::Create(MasterTrackBar, MasterValueLabel);
    // The engine reports displayed values, bindings and acknowledged edits through these
    // callbacks, which exist only from here on.
    FEngine.OnShowValue = [this](int AFader, int AValue) { ShowValue(AFader, AValue); };
    FEngine.OnBound = [this](dmx::IDMXInterface* AActive) { OnOutputBound(AActive); };
    FEngine.OnEditParamsChange = [this](void*) { OnSceneEditACKed(); };
    ShowsScenesLayout->OnEditModeChange = [this](bool AEditMode) {
        ModeMI->setText(AEditMode ? "Go To Live Mode" : "Go To Edit Mode");
    };
    // While a show plays, the live faders and the MIDI faders are locked together, and the lamps
    // are updated to the playing show.
    ShowsScenesLayout->OnPlayingLock = [this](bool ALocked) {
        LiveDMXLayout->setEnabled(!ALocked);
        if (FMidi) FMidi->SetFadersLocked(ALocked);
        ShowLamps();
    };
    ShowsScenesLayout->OnTouched = [this](const ui::TMidiTarget& ATarget) {
        if (FMidi) FMidi->Touched(ATarget);
    };
    FMidi->OnAction = [this](const ui::TMidiTarget& ATarget) { MidiAction(ATarget); };
    FMidi->OnChange = [this] {
        if (FFormMidi) FFormMidi->ShowState();
    };
    // A map that cannot be read is said once; the default map works meanwhile.
    if (!FMidi->LoadError().empty())
        platform::HandleException(std::make_exception_ptr(foundation::Exception(FMidi->LoadError())));
    // The paging buttons hidden in BuildControls become visible once the engine and views are
    // wired.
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
    // The handler is cleared first so a device change during teardown cannot call Rebind on an
    // engine being unbound.
    if (FSearchDevs) FSearchDevs->OnActiveDeviceChanged = nullptr;
    FMidi.reset(); // the ports close; the box hears nothing more
    FEngine.Unbind();
    if (output) output->SetActiveDMXInterface(nullptr);
}

void TForm1::TrackBar1Change(QObject* Sender, double X) {
    // Example: TrackBar3 has tag 2, so ValueLabels[2] shows the value. The master's tag updates
    // MasterValueLabel. Any tag is still passed to the engine.
    const int tag = Sender->property("tag").toInt();
    // The value labels follow the faders whoever moved them.
    if (tag >= 0 && tag < FadersPerPage)
        ValueLabels[tag]->setText(QString::number(int(X)));
    else if (tag == ui::TagMaster)
        MasterValueLabel->setText(QString::number(int(X)));
    FEngine.FaderChange(tag, X);
}

// The engine reports whether the page changed; only then are the labels and visible panels redone.
void TForm1::NextPageButtonClick() {
    if (FEngine.NextPage()) RefreshShownFaders();
}

void TForm1::PrevPageButtonClick() {
    if (FEngine.PrevPage()) RefreshShownFaders();
}

// Labels show 1-based channel numbers from the page's first channel: with first 16, slots read 17,
// 18 and so on. Slots beyond ShownFaders are hidden, for a page shorter than FadersPerPage.
void TForm1::RefreshShownFaders() {
    const int first = FEngine.InitialChannel();
    PrevPageButton->setEnabled(FEngine.HasPrevPage());
    NextPageButton->setEnabled(FEngine.HasNextPage());
    for (int i = 0; i < FadersPerPage; ++i) {
        Panels[i]->setVisible(i < FEngine.ShownFaders());
        Labels[i]->setText(QString::number(first + i + 1));
    }
    FEngine.ShowPage();
}

// The engine passes either ui::TagMaster or a slot index, which picks the view whose slider and
// label are set.
void TForm1::ShowValue(int AFader, int AValue) {
    if (AFader == ui::TagMaster)
        FMaster.SetValue(AValue);
    else
        FChannels[AFader].SetValue(AValue);
}

// With no bound output the button does nothing.
void TForm1::Button1Click() {
    if (auto* active = FEngine.Active()) active->SetAllFull();
}

void TForm1::Button3Click() {
    if (auto* active = FEngine.Active()) active->SetAllZero();
}

void TForm1::BlackOutButtonClick() {
    if (auto* active = FEngine.Active()) active->SetBlackOut(BlackOutButton->isChecked());
}

// Rebinding reaches OnOutputBound through the engine's OnBound callback.
void TForm1::ActiveDeviceChanged() {
    FEngine.Rebind();
}

// Show memory (storage) decides the edit-mode and memory menus, and an Art-Net delegate decides
// the Art-Net menu. With no output the label shows either nothing active or the name being
// awaited. With one it shows the name and copies the output's blackout state to the button.
void TForm1::OnOutputBound(dmx::IDMXInterface* AActive) {
    auto storage = Supports<dmx::IDMXStorageInterface>(AActive);
    ShowsScenesLayout->ActiveDeviceChanged(AActive);
    ModeMI->setEnabled(bool(storage));
    MemoryMI->menuAction()->setEnabled(bool(storage));
    ArtNetMI->setEnabled(AActive && Supports<dmx::IDMXArtNetInterfaceDelegate>(AActive));
    if (!AActive) {
        // An output that left by itself is awaited: the registry makes it active again when it is back.
        const std::string waiting = DMXOutput() ? DMXOutput()->GetWaitingFor() : std::string();
        InfoLabel->setText(waiting.empty()
                               ? QString("No active DMX device")
                               : "Active Device: " + QString::fromStdString(waiting) + " (waiting)");
        return;
    }
    InfoLabel->setText("Active Device: " + QString::fromStdString(AActive->GetName()));
    BlackOutButton->setChecked(AActive->GetBlackOut());
    ShowLamps();
}

// After an acknowledged edit the shows panel is told first. The blackout button and lamps are then
// read back from the output's storage.
void TForm1::OnSceneEditACKed() {
    ShowsScenesLayout->OnSceneEditACKed();
    if (auto storage = FEngine.ActiveStorage()) BlackOutButton->setChecked(storage->GetBlackOut());
    ShowLamps();
}

// -1 tells the MIDI surface no show is playing, which is also used when the output has no storage.
void TForm1::ShowLamps() {
    if (!FMidi) return; // the window is going
    auto storage = FEngine.ActiveStorage();
    FMidi->SetShowPlaying(storage ? storage->GetShowPlaying() : -1);
}

void TForm1::MidiAction(const ui::TMidiTarget& ATarget) {
    // As clicks: a button that is disabled now (the first page's "<") does nothing.
    switch (ATarget.Kind) {
    case ui::mtPageDown:
        PrevPageButton->click();
        break;
    case ui::mtPageUp:
        NextPageButton->click();
        break;
    case ui::mtBlackOut:
        BlackOutButton->click();
        break;
    default:
        ShowsScenesLayout->Press(ATarget);
        break;
    }
}

// The MIDI window is made once, owned by this window and reused. Its port list is refreshed on
// every opening.
void TForm1::MidiMIClick() {
    if (!FFormMidi) FFormMidi = new TFormMidi(*FMidi, this);
    FFormMidi->RefreshPorts();
    FFormMidi->show();
    FFormMidi->raise();
    FFormMidi->activateWindow();
}

// Edits the Art-Net options of whatever output is active at the moment of the click.
void TForm1::ArtNetMIClick() {
    if (auto* output = DMXOutput()) ui::EditArtNetOptions(this, output->GetActiveDMXInterface());
}

// The handler is set again before the modal run, so device changes made in the window rebind the
// engine.
void TForm1::OutputMIClick() {
    FSearchDevs->OnActiveDeviceChanged = [this](void*) { ActiveDeviceChanged(); };
    FSearchDevs->exec();
}

// Art-Net and sACN outputs are created here and kept in FAddedOutputs. OSC controllers go to the
// device registry.
void TForm1::AddDeviceMIClick() {
    TFormAddDevice form(this);
    if (form.exec() != QDialog::Accepted || !form.Spec()) return;
    const TAddDeviceSpec& spec = *form.Spec();
    if (spec.Kind == TAddDeviceSpec::ArtNetNode) {
        FAddedOutputs.push_back(NewArtNetNode({spec.Address, spec.Subnet, spec.Universe}));
        return;
    }
    if (spec.Kind == TAddDeviceSpec::sACNUniverse) {
        FAddedOutputs.push_back(dmx::NewsACNOutput({spec.Universe, spec.Priority, spec.Address, spec.TTL}));
        return;
    }
    // Refused (an address in use, no model for the type) with the reason, through the boundary.
    devices::AddDeviceByAddress(spec.DevType, spec.Address, spec.Port);
}

void TForm1::MenuItem2Click() {
    TFormAbout about(this);
    about.exec();
}

// --- The events scheduler ------------------------------------------------------------------------

scheduler::TFormEventsLauncher* TForm1::EventsScheduler() {
    // Called without an argument, unlike DetachEventsScheduler and FormCloseQuery, which pass
    // false and accept getting none. The callback is set on each call.
    scheduler::TFormEventsLauncher* form = scheduler::FormEventsLauncher();
    // Execution is switched on and off inside that window (or at start-up), so the lamp follows
    // the launcher rather than this menu.
    form->OnExecutingChange = [this](bool AExecuting) { ShowEventsStatus(AExecuting); };
    return form;
}

void TForm1::DetachEventsScheduler() {
    if (auto* form = scheduler::FormEventsLauncher(false)) form->OnExecutingChange = nullptr;
}

// The lamp is set from the launcher's current state now, since the callback reports only later
// changes.
void TForm1::EventsLauncherMIClick() {
    scheduler::TFormEventsLauncher* form = EventsScheduler();
    form->show();
    form->raise();
    form->activateWindow();
    ShowEventsStatus(form->Executing());
}

// Green with "Events Executing" while running, dark red with "Events Stopped" otherwise.
void TForm1::ShowEventsStatus(bool AExecuting) {
    EventsStatusLabel->setText(AExecuting ? "Events Executing" : "Events Stopped");
    EventsStatusCircle->setStyleSheet(
        QString("border-radius: 7px; background: %1;").arg(AExecuting ? "#008000" : "#8B0000"));
}

// Closing proceeds without asking unless a scheduler exists and is executing events; then the user
// confirms.
bool TForm1::FormCloseQuery() {
    // A scheduler never made has nothing executing.
    scheduler::TFormEventsLauncher* form = scheduler::FormEventsLauncher(false);
    if (!form || !form->Executing()) return true;
    return ui::ConfirmOkCancel("There are events executing. Are you sure you want to quit?");
}

// close starts true, so the window closes unless FormCloseQuery returns false.
void TForm1::closeEvent(QCloseEvent* Event) {
    bool close = true;
    platform::Guarded([&] { close = FormCloseQuery(); });
    if (close)
        Event->accept();
    else
        Event->ignore();
}

} // namespace console
