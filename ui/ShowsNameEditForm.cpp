/*
 * Builds the show names window, a table with a read-only number column and an editable name
 * column, and keeps the names in FShowNames. A cell edit reaches StringGridEditingDone through
 * itemChanged; it trims the text, keeps it only when IsStorableShowName allows, and writes the
 * kept name back into the cell. FFilling is raised around every write the code makes itself, so
 * those writes are not taken as user edits. SetShowsNames fills only rows that already exist.
 * EditShowsNames runs the window modally and then saves the names.
 */
#include "ui/ShowsNameEditForm.h"

#include <algorithm>

#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/ErrorBoundary.h"

namespace ui {

namespace {

constexpr int ShowsColumn = 0;
constexpr int ShowsNamesColumn = 1;

// The editor of a name takes no ";" and no control character in the first place, typed or pasted.
class TNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                          const QModelIndex& Index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
        // The validator turns away ";", the control characters 0x00 to 0x1F and 0x7F while typing
        // or pasting. An editor that is not a QLineEdit is returned without one.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setValidator(
                new QRegularExpressionValidator(QRegularExpression("[^;\\x00-\\x1F\\x7F]*"), line));
        return editor;
    }
};

} // namespace

TFormShowsNameEdit::TFormShowsNameEdit(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle("FormShowsNameEdit");
    resize(232, 383);
    auto* layout = new QVBoxLayout(this);
    StringGrid = new QTableWidget(8, 2, this);
    StringGrid->setObjectName("StringGrid");
    StringGrid->setHorizontalHeaderLabels({"Show", "Name"});
    StringGrid->verticalHeader()->hide();
    StringGrid->horizontalHeader()->setStretchLastSection(true);
    StringGrid->setColumnWidth(ShowsColumn, 48);
    StringGrid->setItemDelegateForColumn(ShowsNamesColumn, new TNameDelegate(StringGrid));
    layout->addWidget(StringGrid);
    connect(StringGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* Item) {
        // Without this guard, each setText in SetNumShows, SetShowsNames or StringGridEditingDone
        // would be handled as an edit and would re-enter StringGridEditingDone.
        if (!FFilling) StringGridEditingDone(Item->column(), Item->row());
    });
    SetNumShows(8);
}

int TFormShowsNameEdit::NumShows() const {
    return StringGrid->rowCount();
}

void TFormShowsNameEdit::SetNumShows(int Value) {
    FFilling = true;
    StringGrid->setRowCount(Value);
    for (int row = 0; row < Value; ++row) {
        auto* number = new QTableWidgetItem(QString::number(row + 1));
        number->setFlags(number->flags() & ~Qt::ItemIsEditable);
        StringGrid->setItem(row, ShowsColumn, number);
        // A name item that already exists is kept, so calling this again does not wipe typed
        // names. Only new rows get an empty item.
        if (!StringGrid->item(row, ShowsNamesColumn))
            StringGrid->setItem(row, ShowsNamesColumn, new QTableWidgetItem());
    }
    FFilling = false;
}

void TFormShowsNameEdit::SetShowsNames(const TShowsNames& Value) {
    FShowNames = Value;
    FFilling = true;
    // With 8 rows and 5 names, rows 0 to 4 are filled and rows 5 to 7 keep their text.
    const int rows = std::min(StringGrid->rowCount(), int(FShowNames.size()));
    for (int row = 0; row < rows; ++row)
        StringGrid->item(row, ShowsNamesColumn)->setText(QString::fromStdString(FShowNames[size_t(row)]));
    FFilling = false;
}

void TFormShowsNameEdit::StringGridEditingDone(int Col, int Row) {
    // Rows past the end of FShowNames are ignored. Before SetShowsNames is called FShowNames is
    // empty, so no edit is kept.
    if (Col != ShowsNamesColumn || Row < 0 || Row >= int(FShowNames.size())) return;
    QTableWidgetItem* item = StringGrid->item(Row, Col);
    // Blanks at either end would not survive the file; the button shows the name without them.
    std::string name = item->text().trimmed().toStdString();
    // A rejected name leaves the old one in place, and the line below puts it back into the cell.
    // For example, " Intro " is stored and shown as "Intro".
    if (IsStorableShowName(name)) FShowNames[size_t(Row)] = name;
    FFilling = true;
    item->setText(QString::fromStdString(FShowNames[size_t(Row)]));
    FFilling = false;
}

void TFormShowsNameEdit::done(int Result) {
    // Leaving the cell commits an open editor.
    StringGrid->setCurrentIndex(QModelIndex());
    QDialog::done(Result);
}

bool EditShowsNames(QWidget* Parent, TShowsNames& ANames, const std::string& AFileName) {
    {
        // The inner block destroys the window before the save runs, so an error from the save is
        // shown after the window is gone.
        TFormShowsNameEdit form(Parent);
        form.SetNumShows(ShowsNamesCount);
        form.SetShowsNames(ANames);
        form.exec(); // there is no Cancel: closing the window keeps what was typed
        // The names are taken whatever exec returned.
        ANames = form.ShowsNames();
    }
    try {
        SaveShowsNames(AFileName, ANames);
        return true;
    } catch (...) {
        // The error is shown and false is returned, but ANames already holds the edited names.
        platform::HandleException(std::current_exception());
        return false;
    }
}

} // namespace ui
