/*
 * Builds a two-column picker, one column for the hour and one for minutes, where the "tag"
 * property on each label and edit gives its column. Each +/- button carries its step in "tag" and
 * its column in "column". The dialog filters its edits' keys: it drops non-digits, clamps the text
 * on key release and accepts on Enter. The getters and setters clamp to 0–23 and 0–59.
 */
#include "scheduler/TimePickerForm.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "platform/ErrorBoundary.h"

namespace scheduler {

namespace {

// Each tag is both the grid column and the key for the column's range.
constexpr int HourTag = 0, MinTag = 1;

int MaxOfTag(int Tag) {
    return Tag == HourTag ? 23 : 59;
}

// For these buttons "tag" is the step, +1 or -1. Auto-repeat fires clicked repeatedly while held.
// With autoDefault off, Enter in an edit does not press them.
QPushButton* NewRepeatButton(QWidget* Parent, const QString& Name, const QString& Text, int Tag) {
    auto* b = new QPushButton(Text, Parent);
    b->setObjectName(Name);
    b->setProperty("tag", Tag);
    b->setAutoRepeat(true);
    b->setAutoDefault(false);
    return b;
}

// Digits only, whether typed or pasted.
QString DigitsOf(const QString& AText) {
    QString r;
    for (QChar c : AText)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

} // namespace

// Reads leading digits after trimming and stops at the first non-digit. The running value is
// capped at AMax+1 so a long run cannot overflow, then clamped to AMax. Examples: "75x" with 59
// goes 7, then min(75,60)=60, which clamps to 59. "12:30" gives 12, and "abc" gives 0.
int32_t ReadClampedNumber(const QString& AText, int32_t AMax) {
    int64_t v = 0;
    bool any = false;
    for (QChar c : AText.trimmed()) {
        if (c < '0' || c > '9') break;
        any = true;
        v = std::min<int64_t>(v * 10 + (c.unicode() - '0'), int64_t(AMax) + 1);
    }
    return any ? int32_t(std::min<int64_t>(v, AMax)) : 0;
}

TFormTimePicker::TFormTimePicker(QWidget* Parent) : QDialog(Parent) {
    setObjectName("FormTimePicker");
    setWindowTitle("Hour Picker");
    setWindowFlags(windowFlags() | Qt::Tool);
    setFixedSize(126, 110);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    auto column = [&](int Tag, const QString& Caption, const QString& Prefix, QPushButton*& Plus,
                      QLineEdit*& Edit, QPushButton*& Minus) {
        auto* caption = new QLabel(Caption, this);
        caption->setAlignment(Qt::AlignCenter);
        caption->setProperty("tag", Tag);
        grid->addWidget(caption, 0, Tag);
        Plus = NewRepeatButton(this, Prefix + "Plus", "+", 1);
        Edit = new QLineEdit("0", this);
        Edit->setObjectName(Prefix + "Edit");
        Edit->setAlignment(Qt::AlignCenter);
        Edit->setProperty("tag", Tag);
        // The dialog's eventFilter handles this edit's keys.
        Edit->installEventFilter(this);
        Minus = NewRepeatButton(this, Prefix + "Minus", "-", -1);
        grid->addWidget(Plus, 1, Tag);
        grid->addWidget(Edit, 2, Tag);
        grid->addWidget(Minus, 3, Tag);
        for (QPushButton* b : {Plus, Minus}) {
            // Tells PlusMinusClick which edit the button steps.
            b->setProperty("column", Tag);
            connect(b, &QPushButton::clicked, this,
                    [this, b] { platform::Guarded([&] { PlusMinusClick(b); }); });
        }
        // Pasted text keeps only its digits.
        connect(Edit, &QLineEdit::textEdited, this, [Edit](const QString& t) {
            const QString d = DigitsOf(t);
            if (d != t) Edit->setText(d);
        });
        // An edit left empty reads back as "0".
        connect(Edit, &QLineEdit::editingFinished, this, [Edit] {
            if (Edit->text().isEmpty()) Edit->setText("0");
        });
    };
    column(HourTag, "Hour", "Hour", HourPlus, HourEdit, HourMinus);
    column(MinTag, "Min", "Min", MinPlus, MinEdit, MinMinus);
    // Centres the picker over its parent.
    if (Parent) move(Parent->geometry().center() - rect().center());
}

QLineEdit* TFormTimePicker::EditOfTag(int Tag) const {
    return Tag == HourTag ? HourEdit : MinEdit;
}

int32_t TFormTimePicker::GetHour() const {
    return ReadClampedNumber(HourEdit->text(), 23);
}

void TFormTimePicker::SetHour(int32_t Value) {
    HourEdit->setText(QString::number(std::clamp(Value, 0, 23)));
}

int32_t TFormTimePicker::GetMinutes() const {
    return ReadClampedNumber(MinEdit->text(), 59);
}

void TFormTimePicker::SetMinutes(int32_t Value) {
    MinEdit->setText(QString::number(std::clamp(Value, 0, 59)));
}

void TFormTimePicker::PlusMinusClick(QPushButton* Button) {
    const int column = Button->property("column").toInt();
    QLineEdit* edit = EditOfTag(column);
    bool ok = false;
    const int v = edit->text().toInt(&ok);
    // Text that is not a number, such as an empty edit, ignores the click.
    if (!ok) return;
    const int next = v + Button->property("tag").toInt();
    // Steps past either end are ignored, so holding + at 23 stays at 23 and does not wrap.
    if (next >= 0 && next <= MaxOfTag(column)) edit->setText(QString::number(next));
}

// An empty edit is allowed while typing. Otherwise the text is rewritten only when clamping
// changes it, so "75" in minutes becomes "59" and "07" becomes "7".
void TFormTimePicker::EditKeyUp(QLineEdit* Edit) {
    if (Edit->text().isEmpty()) return;
    const QString clamped =
        QString::number(ReadClampedNumber(Edit->text(), MaxOfTag(Edit->property("tag").toInt())));
    if (clamped != Edit->text()) Edit->setText(clamped);
}

bool TFormTimePicker::eventFilter(QObject* Watched, QEvent* Event) {
    auto* edit = qobject_cast<QLineEdit*>(Watched);
    // Events other than key presses and releases, and watched objects that are not edits, go to
    // the base filter.
    if (!edit || (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease))
        return QDialog::eventFilter(Watched, Event);
    auto* key = static_cast<QKeyEvent*>(Event);
    if (Event->type() == QEvent::KeyRelease) {
        platform::Guarded([&] { EditKeyUp(edit); });
        // Returns false, so the edit still receives the release.
        return false;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (edit->text().isEmpty()) edit->setText("0");
        accept();
        // Enter is consumed here after an empty edit is filled with 0.
        return true;
    }
    // Typed characters other than digits are dropped; editing keys pass.
    const QString text = key->text();
    // Returning true drops printable text that contains a non-digit. Ctrl combinations such as
    // copy and paste pass.
    if (!text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & Qt::ControlModifier))
        return DigitsOf(text) != text;
    return false;
}

} // namespace scheduler
