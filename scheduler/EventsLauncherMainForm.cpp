/*
 * Shows a launcher's events as rows of a table and lets the user choose event kinds, edit days,
 * times and descriptions, delete rows, open and save ".sch" files and switch execution on and off.
 * TGrid owns the launcher and mirrors it: row r shows event r, and one trailing row may hold no
 * event yet, with an empty kind combo. Edits go to the launcher or its events, and RefreshCells
 * then rewrites the cells with FFilling set, so the table's own change signals are ignored while
 * it fills. TFormEventsLauncher adds the menu, opens pickers on double-click and disables the grid
 * while events run. One form is kept in gForm: FormEventsLauncher creates it on demand, and its
 * destructor clears it.
 */
#include "scheduler/EventsLauncherMainForm.h"

#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>

#include "platform/ErrorBoundary.h"
#include "scheduler/DayPickerForm.h"
#include "scheduler/EventEditorForms.h"
#include "scheduler/ModalDialog.h"
#include "scheduler/TimePickerForm.h"
#include "uiseams/Dialogs.h"

namespace scheduler {

namespace {

// The enumerators are the column positions, so their order must match the header labels and widths
// in the TGrid constructor, and ColumnCount must equal their number.
enum TColumn { colDelete, colIndex, colEvents, colRepeat, colTimeOn, colTimeOff, colDescription, colDetails };
constexpr int ColumnCount = 8;
constexpr int RowHeight = 21;

TFormEventsLauncher* gForm = nullptr;

TDateTime WithHourMinute(int Hour, int Minute) {
    return platform::EncodeTime(Hour, Minute);
}

} // namespace

// A 16 by 16 red disc with a white bar on a transparent ground. It is used by the delete cell of
// every row and by the hidden MinusImage.
QPixmap MinusPicture() {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xC0, 0x20, 0x20));
    painter.drawEllipse(1, 1, 14, 14);
    painter.setBrush(Qt::white);
    painter.drawRect(4, 7, 8, 2);
    return p;
}

// --- Cells ----------------------------------------------------------------------------------------

TComboCell::TComboCell(QWidget* Parent) : QComboBox(Parent) {
    setContentsMargins(1, 1, 1, 1);
    // Items follow the registry's order, so a combo index is the same number that
    // AddEvent(int32_t) takes and EventTypeIndex returns. Kinds registered after the cell exists
    // are not listed.
    for (int32_t i = 0; i < TEventsLauncher::EventTypesCount(); ++i)
        addItem(QString::fromStdString(TEventsLauncher::getEventTypes(i)));
    // With -1 the combo shows nothing until a kind is chosen, which is how the trailing empty row
    // looks.
    setCurrentIndex(-1);
}

TImageCell::TImageCell(const QPixmap& APicture, QWidget* Parent) : QLabel(Parent) {
    setPixmap(APicture);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
}

void TImageCell::mousePressEvent(QMouseEvent* Event) {
    QLabel::mousePressEvent(Event);
    // OnClick runs after the label's own handling.
    if (OnClick) OnClick(this);
}

// --- TGrid ----------------------------------------------------------------------------------------

TGrid::TGrid(QWidget* Parent)
    : QTableWidget(0, ColumnCount, Parent), FEventsLauncher(std::make_unique<TEventsLauncher>()),
      FDelAddCol(std::make_unique<TDeleteAddColumn>(MinusPicture())) {
    setObjectName("Grid1");
    setAlternatingRowColors(true);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setHorizontalHeaderLabels({"", "N", "Events", "Repeat", "Time On", "Time Off", "Description", "Details"});
    const int widths[ColumnCount] = {30, 73, 100, 100, 116, 100, 100, 352};
    for (int c = 0; c < ColumnCount; ++c)
        setColumnWidth(c, widths[c]);
    FDelAddCol->Index = colDelete;
    // A click on a row's minus cell deletes that row's event and the row.
    FDelAddCol->OnClick = [this](int Row) { DeleteEvent(Row); };
    // Each start or stop the launcher reports redraws the cells, so the delete cell's "executing"
    // property follows the event.
    FEventsLauncher->OnEventEvent = [this](TEvent*, TEventInfo) { RefreshCells(); };
    connect(this, &QTableWidget::itemChanged, this, Guard([this](QTableWidgetItem* i) { ItemChanged(i); }));
}

TGrid::~TGrid() {
    // The launcher goes first (its running events stop), while the cells it refreshes still exist.
    FEventsLauncher->OnEventEvent = nullptr;
    FEventsLauncher.reset();
}

void TGrid::SetEventsColumn(TComboColumn* AColumn) {
    FEventsColumn = AColumn;
    if (AColumn) setHorizontalHeaderItem(AColumn->Index, new QTableWidgetItem(AColumn->Header));
}

// Rows shift when one is removed, so a cell widget's row is searched for at the moment of use
// rather than remembered.
int TGrid::RowOfCellWidget(int Column, QWidget* Cell) const {
    for (int r = 0; r < rowCount(); ++r)
        if (cellWidget(r, Column) == Cell) return r;
    return -1;
}

void TGrid::EnsureCellWidgets(int Row) {
    // Only missing widgets are made. Rows added by setRowCount have none, and setCellWidget hands
    // each one to the table.
    if (!cellWidget(Row, colDelete)) {
        auto* cell = new TImageCell(FDelAddCol->Picture, nullptr);
        cell->setObjectName("MinusCell");
        cell->OnClick = [this](TImageCell* Sender) {
            platform::Guarded([&] {
                const int row = RowOfCellWidget(colDelete, Sender);
                if (row >= 0 && FDelAddCol->OnClick) FDelAddCol->OnClick(row);
            });
        };
        setCellWidget(Row, colDelete, cell);
    }
    // The kind combo exists only once SetEventsColumn has been given a column.
    if (FEventsColumn && !cellWidget(Row, FEventsColumn->Index)) {
        auto* cell = new TComboCell(nullptr);
        cell->setObjectName("EventsCell");
        // The user's choice, even of the kind the row already has: that replaces the event too.
        connect(cell, &QComboBox::activated, this, Guard([this, cell](int) { EventsComboChange(cell); }));
        setCellWidget(Row, FEventsColumn->Index, cell);
    }
}

// Flags and text are written only when they differ, which spares the change signals and repaints
// of identical values. Only the Description column is made editable.
void TGrid::SetCellText(int Row, int Column, const QString& Text, bool Editable) {
    QTableWidgetItem* i = item(Row, Column);
    if (!i) {
        i = new QTableWidgetItem;
        setItem(Row, Column, i);
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (Editable) flags |= Qt::ItemIsEditable;
    if (i->flags() != flags) i->setFlags(flags);
    if (i->text() != Text) i->setText(Text);
}

// Walks the table's rows, not the events. With 3 events and 4 rows, row 3 gets blank texts and an
// empty combo.
void TGrid::RefreshCells() {
    FFilling = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FFilling};
    const int32_t count = FEventsLauncher->EventsCount();
    for (int r = 0; r < rowCount(); ++r) {
        EnsureCellWidgets(r);
        TEvent* e = r < count ? FEventsLauncher->getEvents(r) : nullptr;
        if (FEventsColumn) {
            auto* combo = static_cast<TComboCell*>(cellWidget(r, FEventsColumn->Index));
            const int index = e ? e->EventTypeIndex() : -1;
            if (combo->currentIndex() != index) combo->setCurrentIndex(index);
        }
        if (!e) {
            for (int c = colIndex; c < ColumnCount; ++c)
                if (c != colEvents) SetCellText(r, c, "", false);
            continue;
        }
        const auto& s = e->Schedule();
        SetCellText(r, colIndex, QString::number(r + 1), false);
        SetCellText(r, colRepeat, QString::fromStdString(s.GetRepeatitions()), false);
        SetCellText(r, colTimeOn, QString::fromStdString(TEventSchedule::GetTime(s.GetTimeOn())), false);
        SetCellText(r, colTimeOff, QString::fromStdString(TEventSchedule::GetTime(s.GetTimeOff())), false);
        SetCellText(r, colDescription, QString::fromStdString(e->GetDescription()), true);
        SetCellText(r, colDetails, QString::fromStdString(e->Details()), false);
        // The picture stays; the cell's value is whether the event runs.
        cellWidget(r, colDelete)->setProperty("executing", e->Executing());
    }
}

// Only the Description column is editable. An edit on a row past the last event (the trailing
// empty row) is dropped.
void TGrid::ItemChanged(QTableWidgetItem* Item) {
    if (FFilling || Item->column() != colDescription) return;
    if (Item->row() < FEventsLauncher->EventsCount())
        FEventsLauncher->getEvents(Item->row())->SetDescription(Item->text().toStdString());
}

// A choice replaces the row's event. Example: with 3 events, choosing a kind on row 1 deletes
// event 1 (stopping it), appends the new one at index 2 and moves it to 1. On the trailing row
// nothing is deleted and the new event lands at that row.
void TGrid::EventsComboChange(TComboCell* Cell) {
    if (FFilling) return;
    const int row = RowOfCellWidget(FEventsColumn->Index, Cell);
    if (row < 0) return;
    const int kind = Cell->currentIndex();
    if (row < FEventsLauncher->EventsCount()) FEventsLauncher->DeleteEvent(row);
    if (kind >= 0) {
        if (TEvent* e = FEventsLauncher->AddEvent(int32_t(kind))) e->SetEventIndex(row);
    }
    // At most one row without an event, the last.
    setRowCount(std::min(rowCount(), FEventsLauncher->EventsCount() + 1));
    RefreshCells();
}

void TGrid::CreateNewEvent() {
    // Adds a row only when none is empty, so clicking New Event twice still leaves a single blank
    // row.
    if (rowCount() == FEventsLauncher->EventsCount()) {
        setRowCount(rowCount() + 1);
        RefreshCells();
    }
}

void TGrid::DeleteEvent(int32_t Index) {
    if (Index < 0 || Index >= rowCount()) return;
    // The event and the row are removed at the same index, so later rows keep matching their
    // events. For the trailing empty row the launcher ignores the out-of-range index and only the
    // row goes.
    FEventsLauncher->DeleteEvent(Index);
    removeRow(Index);
    RefreshCells();
}

void TGrid::LoadFromFile(const std::string& AFile) {
    struct TFollow {
        TGrid& Grid;
        // Runs even when the load throws. The rows are then set to the launcher's event count,
        // which drops any empty row, and the cells are redrawn.
        ~TFollow() {
            Grid.setRowCount(Grid.FEventsLauncher->EventsCount());
            Grid.RefreshCells();
        }
    } follow{*this};
    FEventsLauncher->LoadFromFile(AFile);
}

void TGrid::SaveToFile(const std::string& AFile) {
    FEventsLauncher->SaveToFile(AFile);
}

void TGrid::SetEventsActive(bool Value) {
    // With no events execution does not switch on, so the menu keeps offering "Execute Events!".
    FEventsLauncher->SetActive(Value && FEventsLauncher->EventsCount() > 0);
}

// --- TFormEventsLauncher --------------------------------------------------------------------------

TFormEventsLauncher::TFormEventsLauncher(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName("FormEventsLauncher");
    setWindowTitle("Scheduler");
    // The console's main window decides when the program ends; this one may stay open.
    setAttribute(Qt::WA_QuitOnClose, false);
    NewEventMI = menuBar()->addAction("New Event");
    NewEventMI->setObjectName("NewEventMI");
    OpenMI = menuBar()->addAction("Open");
    OpenMI->setObjectName("OpenMI");
    SaveMI = menuBar()->addAction("Save");
    SaveMI->setObjectName("SaveMI");
    ExecuteEventsMI = menuBar()->addAction("Execute Events!");
    ExecuteEventsMI->setObjectName("ExecuteEventsMI");
    connect(NewEventMI, &QAction::triggered, this, Guard([this](bool) { NewEventMIClick(); }));
    connect(OpenMI, &QAction::triggered, this, Guard([this](bool) { OpenMIClick(); }));
    connect(SaveMI, &QAction::triggered, this, Guard([this](bool) { SaveMIClick(); }));
    connect(ExecuteEventsMI, &QAction::triggered, this, Guard([this](bool) { ExecuteEventsMIClick(); }));

    Grid1 = new TGrid(this);
    setCentralWidget(Grid1);
    MinusImage = new QLabel(this);
    MinusImage->setObjectName("MinusImage");
    MinusImage->setPixmap(MinusPicture());
    MinusImage->hide();
    connect(Grid1, &QTableWidget::cellDoubleClicked, this,
            Guard([this](int Row, int Column) { Grid1DblClick(Row, Column); }));

    // The menu bar's height is added so the grid keeps its own size below it.
    resize(1002, 537 + menuBar()->sizeHint().height());
    // With no primary screen, the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Runs after the grid exists: SetEventsColumn gives later rows their kind combos, and ShowMode
    // sets the menu for the inactive state.
    FormCreate();
}

TFormEventsLauncher::~TFormEventsLauncher() {
    // Clears gForm only when it points at this form.
    if (gForm == this) gForm = nullptr;
}

void TFormEventsLauncher::FormCreate() {
    InstallEventEditors();
    EventsColumn = std::make_unique<TComboColumn>("Events", colEvents);
    Grid1->SetEventsColumn(EventsColumn.get());
    ShowMode();
}

void TFormEventsLauncher::NewEventMIClick() {
    Grid1->CreateNewEvent();
}

void TFormEventsLauncher::OpenMIClick() {
    const std::string file = ui::OpenFileDialog({"Open", SchedulerFileFilter, "sch", ""});
    if (!file.empty()) OpenFile(file);
}

void TFormEventsLauncher::OpenFile(const std::string& AFile) {
    Grid1->LoadFromFile(AFile);
}

void TFormEventsLauncher::OpenAndExecute(const std::string& AFile) {
    OpenFile(AFile);
    // Not reached when the load throws.
    SetExecuting(true);
}

void TFormEventsLauncher::SaveMIClick() {
    const std::string file = ui::SaveFileDialog({"Save", SchedulerFileFilter, "sch", ""});
    if (!file.empty()) Grid1->SaveToFile(file);
}

void TFormEventsLauncher::ExecuteEventsMIClick() {
    SetExecuting(!Grid1->GetEventsActive());
}

void TFormEventsLauncher::SetExecuting(bool Value) {
    struct TAfter {
        TFormEventsLauncher& Form;
        // Runs even when SetEventsActive throws, so the menu, the grid and the listener see the
        // state the launcher actually ended in. The listener call is guarded so that its failure
        // does not leave the destructor.
        ~TAfter() {
            Form.ShowMode();
            Form.Grid1->RefreshCells();
            if (Form.OnExecutingChange) platform::Guarded([&] { Form.OnExecutingChange(Form.Executing()); });
        }
    } after{*this};
    Grid1->SetEventsActive(Value);
}

void TFormEventsLauncher::ShowMode() {
    const bool active = Grid1->GetEventsActive();
    // While events run the grid takes no input, so schedules and the list cannot change under the
    // clock check.
    Grid1->setEnabled(!active);
    ExecuteEventsMI->setText(active ? "Stop Execution" : "Execute Events!");
    NewEventMI->setEnabled(!active);
    OpenMI->setEnabled(!active);
    SaveMI->setEnabled(!active);
}

void TFormEventsLauncher::Grid1DblClick(int Row, int Column) {
    TEventsLauncher& launcher = Grid1->EventsLauncher();
    // A row without an event, such as the trailing one, opens nothing.
    if (Row < 0 || Row >= launcher.EventsCount()) return;
    TEvent* e = launcher.getEvents(Row);
    TEventSchedule& s = e->Schedule();
    switch (Column) {
    case colRepeat: {
        TFormDayPicker picker(this);
        picker.SetDays(s.GetRepeatDays());
        ExecModal(&picker);
        // The picked days are read back after the modal run. The setter returns early on an
        // unchanged value, so an unchanged pick neither marks a change nor resets the event's
        // started occurrence.
        s.SetRepeatDays(picker.GetDays());
        break;
    }
    case colTimeOn:
    case colTimeOff: {
        const bool on = Column == colTimeOn;
        const auto t = platform::DecodeDateTime(on ? s.GetTimeOn() : s.GetTimeOff());
        TFormTimePicker picker(this);
        picker.SetHour(t.Hour);
        picker.SetMinutes(t.Minute);
        ExecModal(&picker);
        // Setting TimeOn can move TimeOff. For example, on 22:00 with off 21:00 gives off 23:00,
        // which the refresh below then shows.
        const TDateTime picked = WithHourMinute(picker.GetHour(), picker.GetMinutes());
        if (on)
            s.SetTimeOn(picked);
        else
            s.SetTimeOff(picked);
        break;
    }
    case colDetails:
        e->EditVaues();
        break;
    // Other columns return without a refresh. Description is edited in place through ItemChanged.
    default:
        return;
    }
    Grid1->RefreshCells();
}

TFormEventsLauncher* FormEventsLauncher(bool ACreate) {
    // With ACreate false this only returns the existing form, which may be null.
    if (!gForm && ACreate) gForm = new TFormEventsLauncher(nullptr);
    return gForm;
}

void DestroyFormEventsLauncher() {
    delete gForm; // clears gForm
}

} // namespace scheduler
