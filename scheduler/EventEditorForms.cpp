/*
 * Installs the two edit dialogs as the event entry points, each opened modally over the active
 * window.
 */
#include "scheduler/EventEditorForms.h"

#include <QApplication>

#include "scheduler/LaunchShowForm.h"
#include "scheduler/MediaForm.h"
#include "scheduler/ModalDialog.h"

namespace scheduler {

void InstallEventEditors() {
    EditLaunchShowEvent = [](TEventLaunchShow* AEvent) {
        TFormLaunchShow form(AEvent, QApplication::activeWindow());
        ExecModal(&form);
        form.Apply(); // whatever the dialog shows when it closes is taken
    };
    EditMediaEvent = [](TEventMedia* AEvent) {
        TFormMedia form(AEvent, QApplication::activeWindow());
        // Media changes are taken only when the dialog is accepted.
        if (ExecModal(&form) == QDialog::Accepted) form.Apply();
    };
}

} // namespace scheduler
