/*
 * Puts Qt's message boxes and file dialogs behind the program's question and file entry points,
 * each parented to the active window and titled with the application's display name. Opening and
 * saving share RunFileDialog, which differs only in accept mode and file mode, and every filter
 * goes through QtFilterFromPairs first.
 */
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "foundation/Text.h"
#include "uiseams/Dialogs.h"

namespace ui {

// Keeps the even-indexed parts, the descriptions, and drops the patterns after them: "A
// (*.a)|*.a|B (*.b)|*.b" splits into A (*.a), *.a, B (*.b), *.b and gives "A (*.a);;B (*.b)".
std::string QtFilterFromPairs(const std::string& AFilter) {
    const auto parts = foundation::SplitText(AFilter, '|');
    std::string out;
    for (size_t i = 0; i < parts.size(); i += 2) {
        if (!out.empty()) out += ";;";
        out += parts[i];
    }
    return out;
}

static std::string RunFileDialog(const TFileDialogOptions& o, QFileDialog::AcceptMode AMode) {
    QFileDialog d(QApplication::activeWindow(), QString::fromStdString(o.Title),
                  QString::fromStdString(o.FileName), QString::fromStdString(QtFilterFromPairs(o.Filter)));
    d.setAcceptMode(AMode);
    // Opening accepts only a file that exists; saving accepts any name, new or existing.
    d.setFileMode(AMode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The dialog adds the extension before its overwrite question, so the question names the real file.
    d.setDefaultSuffix(QString::fromStdString(o.DefaultExt));
    // A cancelled dialog, or one with nothing selected, gives an empty string; otherwise only the
    // first selected file is returned.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().first().toStdString();
}

void InstallQtDialogs() {
    AskYesNo = [](const std::string& AText) {
        return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                                     QString::fromStdString(AText),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // Asks the same as AskYesNo, but in a warning box.
    AskYesNoWarning = [](const std::string& AText) {
        return QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                                    QString::fromStdString(AText),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    AskOkCancel = [](const std::string& AText) {
        // Cancel is the default: Enter on a question about clearing a device must change nothing.
        return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                                     QString::fromStdString(AText), QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Cancel) == QMessageBox::Ok;
    };
    // The same buttons as AskOkCancel, but Ok is the default, so Enter confirms.
    ConfirmOkCancel = [](const std::string& AText) {
        return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                                     QString::fromStdString(AText), QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::Ok) == QMessageBox::Ok;
    };
    OpenFileDialog = [](const TFileDialogOptions& o) { return RunFileDialog(o, QFileDialog::AcceptOpen); };
    SaveFileDialog = [](const TFileDialogOptions& o) { return RunFileDialog(o, QFileDialog::AcceptSave); };
}

} // namespace ui
