// What the programs do with an error that reached the error boundary: show its text in a message
// box (platform::ShowMessage) and carry on.
#pragma once

#include <exception>

namespace ui {

// Shows the error's text, once: while a box with the same text is open (its nested loop keeps
// timers and sends running), the same error is not stacked again. The silent cancel
// (foundation::EAbort) shows nothing.
void ShowErrorMessage(std::exception_ptr AError);

// Makes ShowErrorMessage the error boundary's handler.
void InstallErrorMessages();

} // namespace ui
