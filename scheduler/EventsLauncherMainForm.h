// The scheduler window: the grid of scheduled events (one per row) with its launcher, the menu that
// makes, opens and saves the list and switches execution on and off, and the one window of the
// process that the console reaches.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>

#include <functional>
#include <memory>
#include <string>

#include "scheduler/EventsLauncher.h"

class QAction;

namespace scheduler {

// A combo box cell: the registered kinds, the row's kind selected.
class TComboCell : public QComboBox {
public:
    explicit TComboCell(QWidget* Parent);
};

// A cell that shows a picture and reports a click; it ignores the cell's value.
class TImageCell : public QLabel {
public:
    TImageCell(const QPixmap& APicture, QWidget* Parent);
    std::function<void(TImageCell* Sender)> OnClick;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
};

// A column whose cells are combo boxes; OnChange reports the user's choice with the cell's row.
class TComboColumn {
public:
    TComboColumn(QString AHeader, int AIndex) : Header(std::move(AHeader)), Index(AIndex) {}
    QString Header;
    int Index;
    std::function<void(int Row, int ItemIndex)> OnChange;
};

// The column of minus pictures; a click deletes the row.
class TDeleteAddColumn {
public:
    explicit TDeleteAddColumn(QPixmap APicture) : Picture(std::move(APicture)) {}
    QPixmap Picture;
    int Index = 0;
    std::function<void(int Row)> OnClick;
};

// The minus sign the delete column shows.
QPixmap MinusPicture();

class TGrid : public QTableWidget {
public:
    explicit TGrid(QWidget* Parent);
    ~TGrid() override;

    TEventsLauncher& EventsLauncher() { return *FEventsLauncher; }
    void SetEventsColumn(TComboColumn* AColumn);

    void CreateNewEvent();
    void DeleteEvent(int32_t Index);
    // The rows follow the launcher's events whether the file was read or not.
    void LoadFromFile(const std::string& AFile);
    void SaveToFile(const std::string& AFile);
    bool GetEventsActive() const { return FEventsLauncher->GetActive(); }
    // Active only with at least one event.
    void SetEventsActive(bool Value);

    // Fills every cell from the launcher.
    void RefreshCells();

private:
    void EnsureCellWidgets(int Row);
    void SetCellText(int Row, int Column, const QString& Text, bool Editable);
    int RowOfCellWidget(int Column, QWidget* Cell) const;
    void EventsComboChange(TComboCell* Cell);
    void ItemChanged(QTableWidgetItem* Item);

    std::unique_ptr<TEventsLauncher> FEventsLauncher;
    std::unique_ptr<TDeleteAddColumn> FDelAddCol;
    TComboColumn* FEventsColumn = nullptr;
    bool FFilling = false;
};

class TFormEventsLauncher : public QMainWindow {
public:
    explicit TFormEventsLauncher(QWidget* Parent = nullptr);
    ~TFormEventsLauncher() override;

    bool Executing() const { return Grid1->GetEventsActive(); }
    TGrid* Grid() const { return Grid1; }
    // Reads a scheduler file into the grid (raises when it cannot be read).
    void OpenFile(const std::string& AFile);
    // Switches execution on or off, as "Execute Events!" and "Stop Execution" do.
    void SetExecuting(bool Value);
    // Both at once (an unattended start); a file that cannot be read raises and nothing runs.
    void OpenAndExecute(const std::string& AFile);

    // Raised whenever execution was switched on or off, with the launcher's state.
    std::function<void(bool AExecuting)> OnExecutingChange;

private:
    void FormCreate();
    void NewEventMIClick();
    void OpenMIClick();
    void SaveMIClick();
    void ExecuteEventsMIClick();
    void Grid1DblClick(int Row, int Column);
    void ShowMode();

    TGrid* Grid1 = nullptr;
    QLabel* MinusImage = nullptr;
    std::unique_ptr<TComboColumn> EventsColumn;
    QAction* NewEventMI = nullptr;
    QAction* OpenMI = nullptr;
    QAction* SaveMI = nullptr;
    QAction* ExecuteEventsMI = nullptr;
};

// The process's one scheduler window, made without an owner on first use (ACreate) or none.
TFormEventsLauncher* FormEventsLauncher(bool ACreate = true);
// Frees it with its launcher (running events stop first); the programs call it at the end.
void DestroyFormEventsLauncher();

inline const char* const SchedulerFileFilter = "Scheduler Files (*.sch)|*.sch|All Files (*.*)|*.*";

} // namespace scheduler
