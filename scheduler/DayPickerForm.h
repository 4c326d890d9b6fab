// The scheduler's day picker: one toggle button per day, Sunday first.
#pragma once

#include <QDialog>

#include <array>

#include "scheduler/EventsLauncher.h"

class QPushButton;

namespace scheduler {

class TFormDayPicker : public QDialog {
public:
    explicit TFormDayPicker(QWidget* Parent = nullptr);

    TRepeatDays GetDays() const;
    void SetDays(TRepeatDays Value);

private:
    void FormCreate();
    std::array<QPushButton*, 7> FButtons{};
};

} // namespace scheduler
