// Finding a window's controls by the names its designer gave them, and using them as the user does.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

#include "ui/RowColGrid.h"

namespace testsupport {

class TFormControls {
public:
    explicit TFormControls(std::function<QWidget*()> AForm) : FForm(std::move(AForm)) {}

    template <class T> T* Find(const QString& name) const {
        T* w = FForm()->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    ui::TButtonsGrid* Grid(const QString& name) const {
        return dynamic_cast<ui::TButtonsGrid*>(Find<QWidget>(name));
    }
    void Click(const QString& button) const { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // n counts from 1, as the buttons' numbers do.
    void Press(const QString& grid, int n) const {
        QTest::mouseClick(Grid(grid)->getButtons(n - 1), Qt::LeftButton);
    }
    QString Text(const QString& label) const { return Find<QLabel>(label)->text(); }

private:
    std::function<QWidget*()> FForm;
};

} // namespace testsupport
