/*
 * Tests the show-names dialog, which is a two-column grid with read-only show numbers and editable
 * names, through the row count and name list it is given. Cell and TypeName drive the grid the way
 * a user would. Typed or directly set names containing the separator are refused, and surrounding
 * spaces are trimmed. A name still being typed survives closing the window. EditShowsNames saves
 * the result and reports a failed save once through the exception handler.
 */
#include "ui/ShowsNameEditForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "platform/ErrorBoundary.h"
#include "tests/support/ScopedEnv.h"

using ui::TFormShowsNameEdit;
using ui::TShowsNames;

namespace {

// The eight names that an empty stored value parses to, one per show number.
const TShowsNames Numbers = {"1", "2", "3", "4", "5", "6", "7", "8"};

QString Cell(TFormShowsNameEdit& Form, int Row, int Col) {
    auto* item = Form.StringGrid->item(Row, Col);
    // A missing item gives "(none)" rather than a null dereference, so an unfilled cell fails the
    // comparison visibly.
    return item ? item->text() : QString("(none)");
}

// Opens the name cell's editor and types Text into it, as a user does.
QLineEdit* TypeName(TFormShowsNameEdit& Form, int Row, const QString& Text) {
    Form.StringGrid->setCurrentCell(Row, 1);
    // Selecting the cell first and then calling editItem opens the delegate's editor on the name
    // column.
    Form.StringGrid->editItem(Form.StringGrid->item(Row, 1));
    auto* editor = Form.StringGrid->findChild<QLineEdit*>();
    // No editor means the cell was not editable, and callers assert on the null.
    if (!editor) return nullptr;
    // Selecting all first makes the typed keys replace the old name, for example "3", instead of
    // being appended to it.
    editor->selectAll();
    QTest::keyClicks(editor, Text);
    return editor;
}

} // namespace

TEST(ShowsNameEditForm, ShowsNumbersAndNames) {
    TFormShowsNameEdit form;
    EXPECT_EQ(form.windowTitle(), "FormShowsNameEdit");
    EXPECT_EQ(form.size(), QSize(232, 383));
    EXPECT_EQ(form.StringGrid->horizontalHeaderItem(0)->text(), "Show");
    EXPECT_EQ(form.StringGrid->horizontalHeaderItem(1)->text(), "Name");
    EXPECT_EQ(form.NumShows(), 8);
    EXPECT_FALSE(form.StringGrid->item(0, 0)->flags() & Qt::ItemIsEditable) << "numbers are read-only";
    EXPECT_TRUE(form.StringGrid->item(0, 1)->flags() & Qt::ItemIsEditable);

    form.SetNumShows(3);
    EXPECT_EQ(form.StringGrid->rowCount(), 3);
    EXPECT_EQ(Cell(form, 2, 0), "3");
    // Four names but three rows: the grid shows three names, while ShowsNames still keeps all
    // four.
    form.SetShowsNames({"A", "B", "C", "D"}); // more names than rows
    EXPECT_EQ(Cell(form, 2, 1), "C");
    EXPECT_EQ(form.ShowsNames().size(), 4u);
    form.SetNumShows(8);
    // With only two names, row 1 gets "y" and the remaining rows still carry their numbers.
    form.SetShowsNames({"x", "y"}); // fewer names than rows
    EXPECT_EQ(Cell(form, 1, 1), "y");
    EXPECT_EQ(Cell(form, 7, 0), "8");
}

TEST(ShowsNameEditForm, NameWithTheSeparatorIsRefused) {
    TFormShowsNameEdit form;
    form.SetShowsNames(Numbers);
    form.show();
    QLineEdit* editor = TypeName(form, 2, "Red;Blue");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "RedBlue") << "\";\" cannot be typed";
    QTest::keyClick(editor, Qt::Key_Return);
    // Without this, the Return key's commit is still pending and ShowsNames would report the old
    // name.
    QCoreApplication::processEvents(); // the delegate commits through a queued call
    EXPECT_EQ(form.ShowsNames()[2], "RedBlue");

    // Text that reaches the cell by another way is put back to the name it had.
    form.StringGrid->item(3, 1)->setText("X;Y");
    EXPECT_EQ(form.ShowsNames()[3], "4");
    EXPECT_EQ(Cell(form, 3, 1), "4");
    form.StringGrid->item(4, 1)->setText("  Spaced out  ");
    EXPECT_EQ(form.ShowsNames()[4], "Spaced out");
    EXPECT_EQ(Cell(form, 4, 1), "Spaced out");
}

TEST(ShowsNameEditForm, ClosingKeepsANameStillBeingTyped) {
    TFormShowsNameEdit form;
    form.SetShowsNames(Numbers);
    form.show();
    ASSERT_NE(TypeName(form, 6, "Finale"), nullptr);
    // Closing commits the text still open in the editor instead of discarding it.
    form.reject(); // the window's close box; there is no Cancel
    EXPECT_EQ(form.ShowsNames()[6], "Finale");
}

TEST(ShowsNameEditForm, EditSavesAndShowsAFailedSaveOnce) {
    testsupport::TTempFolder tmp;
    std::vector<std::string> shown;
    platform::SetExceptionHandler([&](std::exception_ptr E) { shown.push_back(platform::ExceptionText(E)); });
    auto rename = [](int Row, const char* Name) {
        // The zero-delay timer fires inside EditShowsNames's modal loop, finds the dialog through
        // activeModalWidget and closes it after one change.
        QTimer::singleShot(0, [Row, Name] {
            auto* form = qobject_cast<TFormShowsNameEdit*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr) << "the names window is not open";
            EXPECT_EQ(form->NumShows(), 8);
            form->StringGrid->item(Row, 1)->setText(Name);
            form->reject();
        });
    };

    TShowsNames names = Numbers;
    const auto file = tmp.Path() / "options.ini";
    rename(0, "Opening");
    EXPECT_TRUE(ui::EditShowsNames(nullptr, names, file.string()));
    EXPECT_EQ(names[0], "Opening");
    EXPECT_EQ(ui::LoadShowsNames(file.string())[0], "Opening");
    EXPECT_TRUE(shown.empty());

    // A plain file named "plain" cannot serve as a folder, so saving beneath it must fail.
    std::ofstream(tmp.Path() / "plain") << "not a folder";
    rename(1, "Second");
    EXPECT_FALSE(ui::EditShowsNames(nullptr, names, (tmp.Path() / "plain" / "options.ini").string()));
    EXPECT_EQ(names[1], "Second") << "the names stay in memory";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("options.ini"), std::string::npos) << shown[0];
    // The handler captures locals of this test and must not outlive them.
    platform::SetExceptionHandler(nullptr);
}
