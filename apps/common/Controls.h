// Labels, buttons and the show speed bar of the main windows, named as the designer names them (tests
// find the controls by these names), the texts they show of the device's numbers, and the guard of
// their handlers.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include <functional>

#include "platform/ErrorBoundary.h"
#include "ui/AdvTrackBar.h"
#include "ui/FaderEngine.h"

namespace console {

inline QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

inline QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// The show speed factor, 0.1 to 10 on a logarithmic bar, starting at 1.
inline ui::TTrackBar* NewSpeedBar(QWidget* parent) {
    auto* tb = new ui::TTrackBar(Qt::Horizontal, parent);
    tb->setObjectName("ShowSpeedTB");
    tb->SetMax(10);
    tb->SetMin(0.1f);
    tb->SetValue(1.0f);
    tb->setProperty("tag", ui::TagSpeed);
    return tb;
}

// Seconds (or a speed factor) as the device confirmed it: general format, 4 significant digits.
inline QString GeneralText(double x) {
    return QString::number(x, 'g', 4);
}

// A show speed as the time it stretches the scenes by (1 / speed); 0 as it is.
inline QString SpeedText(double ASpeed) {
    return ASpeed == 0 ? QString("0") : GeneralText(1.0 / ASpeed);
}

// Every handler hands what it raises to the error boundary itself, before Qt sees it.
using platform::Guard;

} // namespace console
