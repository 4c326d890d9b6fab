/*
 * Edits one launch-show event in a dialog: the show number is entered one-based, and the device is
 * either picked from the detected DMX interfaces that support storage or typed as an address. The
 * constructor fills the controls from the event, and ChoiceChange keeps only the chosen source
 * editable. Apply writes both values back to the event.
 */
#include "scheduler/LaunchShowForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dmx/DMXOutput.h"
#include "platform/ShowMessage.h"

namespace scheduler {

TFormLaunchShow::TFormLaunchShow(TEventLaunchShow* AEvent, QWidget* Parent)
    : QDialog(Parent), FEvent(AEvent) {
    setObjectName("FormLaunchShow");
    setWindowTitle("Edit Event Parameters");
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The event holds the show zero-based and the edit shows it one-based, so show 0 appears as
    // "1". The value is widened to 64 bits before the increment.
    ShowEdit = new QLineEdit(QString::number(int64_t(AEvent->GetShow()) + 1), this);
    ShowEdit->setObjectName("ShowEdit");
    form->addRow("Show Number", ShowEdit);
    column->addLayout(form);

    auto* device = new QGroupBox("Device", this);
    device->setObjectName("DeviceGB");
    auto* deviceColumn = new QVBoxLayout(device);
    DetectedRB = new QRadioButton("Detected Devices", device);
    DetectedRB->setObjectName("DetectedRB");
    DevicesList = new QListWidget(device);
    DevicesList->setObjectName("DevicesList");
    OtherRB = new QRadioButton("Other Device (MAC Address)", device);
    OtherRB->setObjectName("OtherRB");
    OtherEdit = new QLineEdit(device);
    OtherEdit->setObjectName("OtherEdit");
    for (QWidget* w : {static_cast<QWidget*>(DetectedRB), static_cast<QWidget*>(DevicesList),
                       static_cast<QWidget*>(OtherRB), static_cast<QWidget*>(OtherEdit)})
        deviceColumn->addWidget(w);
    column->addWidget(device);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName("Buttons");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);

    // Stays -1 unless a listed device's ID equals the event's; an empty event ID never matches.
    int selected = -1;
    if (dmx::TDMXOutput* out = dmx::DMXOutput()) {
        for (int32_t i = 0; i < out->GetDMXInterfaceCount(); ++i) {
            dmx::IDMXNamedInterface* intf = out->getDMXInterface(i);
            if (!foundation::Supports<dmx::IDMXStorageInterface>(intf)) continue;
            const std::string id = intf->GetHardwareID();
            auto* item =
                new QListWidgetItem(QString::fromStdString(intf->GetName() + ": " + id), DevicesList);
            // The bare hardware ID is kept apart from the "name: id" label, so Apply reads it
            // without parsing the text.
            item->setData(Qt::UserRole, QString::fromStdString(id));
            if (!AEvent->GetHardwareID().empty() && id == AEvent->GetHardwareID())
                selected = DevicesList->count() - 1;
        }
    }
    // With no match, Other is chosen and holds the event's ID, so an ID for a device not detected
    // now is kept.
    if (selected >= 0) {
        DetectedRB->setChecked(true);
        DevicesList->setCurrentRow(selected);
    } else {
        OtherRB->setChecked(true);
        OtherEdit->setText(QString::fromStdString(AEvent->GetHardwareID()));
    }
    // One handler is enough: both radio buttons sit in the same group box and exclude each other,
    // so either change toggles DetectedRB.
    connect(DetectedRB, &QRadioButton::toggled, this, [this] { ChoiceChange(); });
    ChoiceChange();
}

void TFormLaunchShow::ChoiceChange() {
    const bool detected = DetectedRB->isChecked();
    DevicesList->setEnabled(detected);
    OtherEdit->setEnabled(!detected);
}

void TFormLaunchShow::Apply() {
    // The device is written first, even when the show number below is rejected.
    if (OtherRB->isChecked())
        FEvent->SetHardwareID(OtherEdit->text().trimmed().toStdString());
    else if (QListWidgetItem* item = DevicesList->currentItem())
        FEvent->SetHardwareID(item->data(Qt::UserRole).toString().toStdString());
    else
        FEvent->SetHardwareID("");
    bool ok = false;
    // "3" stores show 2; "0", "-1" or "abc" leave the show unchanged and report it only if
    // ShowMessage is set.
    const int show = ShowEdit->text().trimmed().toInt(&ok);
    if (ok && show >= 1)
        FEvent->SetShow(show - 1);
    else if (platform::ShowMessage)
        platform::ShowMessage("Invalid value");
}

} // namespace scheduler
