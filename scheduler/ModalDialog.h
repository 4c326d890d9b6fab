// How the scheduler's windows run their modal dialogs (pickers and event editors): the dialog's own
// loop in the programs; tests answer in place of the user.
#pragma once

#include <functional>

class QDialog;

namespace scheduler {

// Returns the dialog's result code (QDialog::Accepted or Rejected).
extern std::function<int(QDialog* ADialog)> ExecModal;

} // namespace scheduler
