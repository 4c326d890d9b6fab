// The scheduler's time picker: an hour and a minute, each with "+" and "-" buttons that repeat
// while held and stop at the ends, and an edit that takes digits only.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace scheduler {

class TFormTimePicker : public QDialog {
public:
    explicit TFormTimePicker(QWidget* Parent = nullptr);

    // Reading gives the edit's number, clamped to the column's range, or 0 for no number.
    int32_t GetHour() const;
    void SetHour(int32_t Value);
    int32_t GetMinutes() const;
    void SetMinutes(int32_t Value);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QLineEdit* EditOfTag(int Tag) const;
    void PlusMinusClick(QPushButton* Button);
    void EditKeyUp(QLineEdit* Edit);

    QPushButton* HourPlus = nullptr;
    QLineEdit* HourEdit = nullptr;
    QPushButton* HourMinus = nullptr;
    QPushButton* MinPlus = nullptr;
    QLineEdit* MinEdit = nullptr;
    QPushButton* MinMinus = nullptr;
};

// The number an edit's text stands for, clamped to 0 ... AMax: the leading digits of whatever was
// typed or pasted (an overlong run reads as AMax), 0 when there are none.
int32_t ReadClampedNumber(const QString& AText, int32_t AMax);

} // namespace scheduler
