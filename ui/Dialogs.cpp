#include "ui/Dialogs.h"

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

std::function<bool(const std::string&)> AskYesNo = AnswerNo;
std::function<bool(const std::string&)> AskYesNoWarning = AnswerNo;
std::function<bool(const std::string&)> AskOkCancel = AnswerNo;
std::function<bool(const std::string&)> ConfirmOkCancel = AnswerNo;
std::function<std::string(const TFileDialogOptions&)> OpenFileDialog = Cancelled;
std::function<std::string(const TFileDialogOptions&)> SaveFileDialog = Cancelled;

} // namespace ui
