// The Qt dialogs behind the question and file entry points: what the user is offered.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/QtDialogs.h"
#include "uiseams/Dialogs.h"

namespace {

// Runs Fn on the modal dialog once it is open.
template <class T, class F> void OnModal(F Fn) {
    // A zero-delay single shot runs only when the event loop next turns, which is inside the modal
    // dialog's own loop once the caller has opened it; run directly, Fn would find no dialog yet.
    QTimer::singleShot(0, [Fn] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        Fn(d);
    });
}

} // namespace

TEST(QtDialogs, OkCancelDefaultsToCancel) {
    ui::InstallQtDialogs();
    QString text;
    OnModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::Cancel);
        // Return presses the default button, so with Cancel as default the call below returns
        // false.
        QTest::keyClick(box, Qt::Key_Return); // Enter takes the default
    });
    EXPECT_FALSE(ui::AskOkCancel("Sure?"));
    EXPECT_EQ(text, "Sure?");
    // Clicking Ok is what makes the same question return true.
    OnModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    EXPECT_TRUE(ui::AskOkCancel("Sure?"));
}

TEST(QtDialogs, FileDialogsGetTheFilterAndDefaultSuffix) {
    ui::InstallQtDialogs();
    ui::TFileDialogOptions o;
    // Description and pattern alternate, separated by bars; the dialog should get only the
    // descriptions as its name filters.
    o.Filter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*";
    o.DefaultExt = "bin";
    for (auto* entry : {&ui::SaveFileDialog, &ui::OpenFileDialog}) {
        QStringList filters;
        QString suffix;
        OnModal<QFileDialog>([&](QFileDialog* d) {
            filters = d->nameFilters();
            suffix = d->defaultSuffix();
            // Rejecting cancels the dialog, so both entry points return an empty string.
            d->reject();
        });
        EXPECT_EQ((*entry)(o), "");
        EXPECT_EQ(filters, QStringList({"Binary Files (*.bin)", "All Files (*.*)"}));
        EXPECT_EQ(suffix, "bin");
    }
}
