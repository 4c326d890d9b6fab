// The "Launch Show" event's editor: the show number (counted from 1) and the controller, chosen
// among the outputs that keep shows or typed as a hardware address.
#pragma once

#include <QDialog>

#include "scheduler/Events.LaunchShow.h"

class QLineEdit;
class QListWidget;
class QRadioButton;

namespace scheduler {

class TFormLaunchShow : public QDialog {
public:
    TFormLaunchShow(TEventLaunchShow* AEvent, QWidget* Parent = nullptr);

    // Stores what the dialog shows into the event. A show number that is not a number from 1 on
    // keeps the event's show and is reported as "Invalid value".
    void Apply();

private:
    void ChoiceChange();

    TEventLaunchShow* FEvent;
    QLineEdit* ShowEdit = nullptr;
    QRadioButton* DetectedRB = nullptr;
    QListWidget* DevicesList = nullptr;
    QRadioButton* OtherRB = nullptr;
    QLineEdit* OtherEdit = nullptr;
};

} // namespace scheduler
