// Questions and file dialogs as entry points: model code and windows ask through these, the
// programs set them to the toolkit's dialogs (InstallQtDialogs) and tests to scripted answers.
#pragma once

#include "foundation/EntryPoint.h"
#include <functional>
#include <string>

namespace ui {

// Yes/No question; true for Yes.
extern foundation::TEntryFunction<bool(const std::string& AText)> AskYesNo;
// Yes/No question shown as a warning (something may be lost); true for Yes.
extern foundation::TEntryFunction<bool(const std::string& AText)> AskYesNoWarning;
// OK/Cancel question; true for OK.
extern foundation::TEntryFunction<bool(const std::string& AText)> AskOkCancel;
// The same with OK as the default button (a confirmation of what the user just asked for).
extern foundation::TEntryFunction<bool(const std::string& AText)> ConfirmOkCancel;

// A file dialog's settings. Filter is in the "Description (*.ext)|*.ext|All Files (*.*)|*.*" form;
// DefaultExt (without the dot) is added to a typed name that has none.
struct TFileDialogOptions {
    std::string Title;
    std::string Filter;
    std::string DefaultExt;
    std::string FileName; // the name proposed when the dialog opens
};

// Each returns the chosen file, or an empty text when the user cancelled. The save dialog asks
// before overwriting an existing file.
extern foundation::TEntryFunction<std::string(const TFileDialogOptions& AOptions)> OpenFileDialog;
extern foundation::TEntryFunction<std::string(const TFileDialogOptions& AOptions)> SaveFileDialog;

} // namespace ui
