// The show names window of the compact programs: a grid of show numbers and their editable names.
#pragma once

#include <QDialog>

#include "ui/ShowsNames.h"

class QTableWidget;

namespace ui {

class TFormShowsNameEdit : public QDialog {
    Q_OBJECT
public:
    explicit TFormShowsNameEdit(QWidget* Parent = nullptr);

    int NumShows() const;
    // Sets the row count and numbers the rows 1, 2, ... in the first column.
    void SetNumShows(int Value);
    const TShowsNames& ShowsNames() const { return FShowNames; }
    // Takes the list and fills the name column, as many rows as both have.
    void SetShowsNames(const TShowsNames& Value);

    QTableWidget* StringGrid;

public slots:
    // Takes the edited name of row Row; one that the settings file cannot keep is put back.
    void StringGridEditingDone(int Col, int Row);

protected:
    // A name still being typed counts when the window closes.
    void done(int Result) override;

private:
    TShowsNames FShowNames;
    bool FFilling = false;
};

// What "Shows Names" does: shows the window modally with ANames, takes the names it ends with into
// ANames and saves them to AFileName. A failed save reaches platform::HandleException, which shows
// it once; the names stay in ANames all the same. True when they were saved.
bool EditShowsNames(QWidget* Parent, TShowsNames& ANames, const std::string& AFileName);

} // namespace ui
