// The parts a Qt program adds to the model's: its windows behind the model's seams (progress,
// questions and file dialogs, message boxes, the error boundary, the role windows). Header-only,
// like Parts.h.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string>

#include "apps/common/Modules.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "platform/ShowMessage.h"
#include "ui/InstanceForms.h"
#include "ui/ProgressManagerForm.h"
#include "ui/QtDialogs.h"
#include "uiseams/ErrorMessages.h"

namespace apps::parts {

inline TModule ProgressWindow() {
    return {"ProgressWindow", ui::InstallProgressManagerForm, nullptr};
}
// The same window, freed where the set finalizes it rather than when the application's loop ends:
// for a test or benchmark whose window must go before the output registry.
inline TModule FreedProgressWindow() {
    return {"ProgressWindow", ui::InstallProgressManagerForm, [] { ui::FreeProgressManager(); }};
}
inline TModule QtDialogs() {
    return {"QtDialogs", ui::InstallQtDialogs, nullptr};
}
// Messages in a warning box captioned with the program's name; errors that reach the boundary are
// shown through it, once.
inline TModule MessageBoxes(std::string ACaption) {
    return {"MessageBoxes",
            [caption = QString::fromStdString(ACaption)] {
                platform::ShowMessage = [caption](const std::string& text) {
                    QMessageBox::warning(nullptr, caption, QString::fromStdString(text));
                };
                ui::InstallErrorMessages();
            },
            nullptr};
}
// The window class the PX-series models' roles show; after the light devices are installed.
inline TModule RoleWindows() {
    return {"RoleWindows", [] { lightdevices::FormPX40 = ui::FormPX40Class(); }, nullptr};
}

} // namespace apps::parts
