/*
 * Builds the MIDI dialog over a TMidiSurface it does not own, and keeps its controls in step with
 * that surface. Each user change goes straight to the surface through SetInput, SetOutput, Learn,
 * CancelLearn or ResetMap, and is followed by ShowState. ShowState reads the surface back, so the
 * labels and the Learn toggle show what the surface holds rather than what was clicked.
 * RefreshPorts fills both lists under FFilling, so that refilling them is not taken as a choice of
 * port.
 */
#include "apps/console/MidiForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "apps/common/Controls.h"
#include "platform/ErrorBoundary.h"
#include "ui/MidiSurface.h"

namespace console {

namespace {
// First item of each list; choosing it passes an empty name, which the change handlers use to mean
// no port.
const QString NoPort = "(none)";
}

TFormMidi::TFormMidi(ui::TMidiSurface& ASurface, QWidget* AParent) : QDialog(AParent), FSurface(ASurface) {
    setObjectName("FormMidi");
    setWindowTitle("MIDI");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    InputCombo = new QComboBox(this);
    InputCombo->setObjectName("InputCombo");
    OutputCombo = new QComboBox(this);
    OutputCombo->setObjectName("OutputCombo");
    form->addRow("Input", InputCombo);
    form->addRow("Output", OutputCombo);
    PortsLabel = new QLabel(this);
    PortsLabel->setObjectName("PortsLabel");
    form->addRow("", PortsLabel);
    LastMessageLabel = new QLabel("-", this);
    LastMessageLabel->setObjectName("LastMessageLabel");
    form->addRow("Last message", LastMessageLabel);
    layout->addLayout(form);
    LearnLabel = new QLabel(this);
    LearnLabel->setObjectName("LearnLabel");
    LearnLabel->setWordWrap(true);
    layout->addWidget(LearnLabel);
    auto* buttons = new QHBoxLayout();
    RefreshButton = NewButton(this, "RefreshButton", "Refresh");
    LearnButton = NewButton(this, "LearnButton", "Learn");
    LearnButton->setCheckable(true);
    ResetButton = NewButton(this, "ResetButton", "Reset to default");
    for (QPushButton* b : {RefreshButton, LearnButton, ResetButton})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(InputCombo, &QComboBox::currentIndexChanged, this, Guard([this] { InputComboChange(); }));
    connect(OutputCombo, &QComboBox::currentIndexChanged, this, Guard([this] { OutputComboChange(); }));
    connect(RefreshButton, &QPushButton::clicked, this, Guard([this] { RefreshPorts(); }));
    connect(LearnButton, &QPushButton::clicked, this, Guard([this] { LearnButtonClick(); }));
    connect(ResetButton, &QPushButton::clicked, this, Guard([this] { ResetButtonClick(); }));
    // Runs after the connections exist; FFilling keeps the filling from reaching the surface all
    // the same.
    RefreshPorts();
}

TFormMidi::~TFormMidi() = default;

void TFormMidi::RefreshPorts() {
    platform::TMidiPortNames names;
    // When listing fails, the error is handed to HandleException and names stays as constructed,
    // so each list still gets "(none)" and its chosen port.
    try {
        names = platform::MidiPorts();
    } catch (const std::exception&) {
        platform::HandleException(std::current_exception());
    }
    auto fill = [this](QComboBox* combo, const std::vector<std::string>& ports, const std::string& chosen) {
        // Set before clear() and addItem(), which change the current index and fire the change
        // slots; those slots return early while it is set.
        FFilling = true;
        combo->clear();
        combo->addItem(NoPort);
        for (const std::string& p : ports)
            combo->addItem(QString::fromStdString(p));
        // A port chosen but away now stays on show, so that choosing nothing else keeps waiting for it.
        if (!chosen.empty() && combo->findText(QString::fromStdString(chosen)) < 0)
            combo->addItem(QString::fromStdString(chosen));
        // Example: ports A and B with C chosen gives (none), A, B, C and selects index 3; with
        // nothing chosen, index 0, which is (none), is selected.
        combo->setCurrentIndex(chosen.empty() ? 0 : combo->findText(QString::fromStdString(chosen)));
        FFilling = false;
    };
    fill(InputCombo, names.Inputs, FSurface.InputName());
    fill(OutputCombo, names.Outputs, FSurface.OutputName());
    ShowState();
}

void TFormMidi::ShowState() {
    auto state = [](const std::string& name, bool open) -> QString {
        if (name.empty()) return "none";
        return open ? "open" : "waiting for it";
    };
    PortsLabel->setText("Input " + state(FSurface.InputName(), FSurface.InputOpen()) + ", output " +
                        state(FSurface.OutputName(), FSurface.OutputOpen()));
    const std::string last = FSurface.LastMessage();
    LastMessageLabel->setText(last.empty() ? QString("-") : QString::fromStdString(last));
    switch (FSurface.LearnState()) {
    case ui::TMidiSurface::lsOff:
        LearnLabel->setText("");
        break;
    case ui::TMidiSurface::lsWaitTarget:
        LearnLabel->setText("Touch a control of the console.");
        break;
    case ui::TMidiSurface::lsWaitControl:
        LearnLabel->setText("Move a control on the MIDI box.");
        break;
    }
    // Read from the surface, so a Learn that the surface ends or never starts leaves the button
    // unchecked.
    LearnButton->setChecked(FSurface.LearnState() != ui::TMidiSurface::lsOff);
}

void TFormMidi::InputComboChange() {
    if (FFilling) return;
    const QString text = InputCombo->currentText();
    FSurface.SetInput(text == NoPort ? std::string() : text.toStdString());
    ShowState();
}

void TFormMidi::OutputComboChange() {
    if (FFilling) return;
    const QString text = OutputCombo->currentText();
    FSurface.SetOutput(text == NoPort ? std::string() : text.toStdString());
    ShowState();
}

void TFormMidi::LearnButtonClick() {
    // The button has already toggled when clicked fires, so its new checked state picks starting
    // or cancelling; ShowState then brings it back in line with the surface.
    if (LearnButton->isChecked())
        FSurface.Learn();
    else
        FSurface.CancelLearn();
    ShowState();
}

void TFormMidi::ResetButtonClick() {
    FSurface.ResetMap();
    ShowState();
}

} // namespace console
