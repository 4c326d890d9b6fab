// How the scheduler's windows run their modal dialogs (pickers and event editors): the dialog's own
// loop in the programs; tests answer in place of the user. And how their handlers report errors.
#pragma once

#include <functional>

#include "platform/ErrorBoundary.h"

class QDialog;

namespace scheduler {

// Returns the dialog's result code (QDialog::Accepted or Rejected).
extern std::function<int(QDialog* ADialog)> ExecModal;

// A window handler whose errors end at the error boundary (shown once) before Qt's frames see them.
template <class F> auto Guard(F Fn) {
    return [Fn](auto&&... Args) { platform::Guarded([&] { Fn(Args...); }); };
}

} // namespace scheduler
