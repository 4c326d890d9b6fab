/*
 * Gives the dialog entry points their defaults until a program or test replaces them. Each
 * question prints its text to stderr and answers false. Each file dialog returns an empty text,
 * which callers take as cancelled.
 */
#include "uiseams/Dialogs.h"

#include <cstdio>

namespace ui {

// Until a program installs its dialogs, a question is answered with the answer that changes nothing.
static bool AnswerNo(const std::string& AText) {
    std::fprintf(stderr, "%s (answered No)\n", AText.c_str());
    return false;
}
static std::string Cancelled(const TFileDialogOptions&) {
    return {};
}

foundation::TEntryFunction<bool(const std::string&)> AskYesNo{"AskYesNo", AnswerNo};
foundation::TEntryFunction<bool(const std::string&)> AskYesNoWarning{"AskYesNoWarning", AnswerNo};
foundation::TEntryFunction<bool(const std::string&)> AskOkCancel{"AskOkCancel", AnswerNo};
foundation::TEntryFunction<bool(const std::string&)> ConfirmOkCancel{"ConfirmOkCancel", AnswerNo};
foundation::TEntryFunction<std::string(const TFileDialogOptions&)> OpenFileDialog{"OpenFileDialog",
                                                                                  Cancelled};
foundation::TEntryFunction<std::string(const TFileDialogOptions&)> SaveFileDialog{"SaveFileDialog",
                                                                                  Cancelled};

} // namespace ui
