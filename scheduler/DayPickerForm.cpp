/*
 * Fixed-size tool dialog with a row of seven checkable buttons whose checked states map to and
 * from a TRepeatDays bit set, bit i for button i, starting with Sunday.
 */
#include "scheduler/DayPickerForm.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace scheduler {

TFormDayPicker::TFormDayPicker(QWidget* Parent) : QDialog(Parent) {
    setObjectName("FormDayPicker");
    setWindowTitle("Days Scheduler");
    setWindowFlags(windowFlags() | Qt::Tool);
    setFixedSize(345, 55);
    auto* row = new QHBoxLayout(this);
    const char* const captions[7] = {"S", "M", "T", "W", "Th", "F", "Sat"};
    for (int i = 0; i < 7; ++i) {
        auto* b = new QPushButton(captions[i], this);
        b->setObjectName("Button" + QString::number(i + 1));
        b->setProperty("tag", i);
        b->setCheckable(true);
        // With auto-default off, a focused day button does not become the dialog's default button.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    FormCreate();
    if (Parent) move(Parent->geometry().center() - rect().center());
}

void TFormDayPicker::FormCreate() {
    // Buttons are found by the object names the constructor gave them, so this must run after they
    // are created; index i maps to name i + 1.
    for (int i = 0; i < 7; ++i)
        FButtons[size_t(i)] = findChild<QPushButton*>("Button" + QString::number(i + 1));
}

TRepeatDays TFormDayPicker::GetDays() const {
    uint8_t bits = 0;
    for (int i = 0; i < 7; ++i)
        if (FButtons[size_t(i)]->isChecked()) bits |= uint8_t(1u << i);
    return TRepeatDays::FromBits(bits);
}

void TFormDayPicker::SetDays(TRepeatDays Value) {
    for (int i = 0; i < 7; ++i)
        FButtons[size_t(i)]->setChecked(Value.Has(i));
}

} // namespace scheduler
