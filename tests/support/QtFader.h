// Moves a fader as the user does: mouse events on its handle, through the application's event
// dispatch (so that what a handler raises meets the same boundary as in the programs).
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace testsupport {

// Drags the handle to the position of a value.
inline void DragFader(QSlider* s, int value) {
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = opt.sliderValue = s->value();
    opt.upsideDown = !s->invertedAppearance();
    QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    QRect groove = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, s);
    const int span = groove.height() - handle.height();
    const int y = groove.top() + handle.height() / 2 +
                  QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), value, span, true);
    QPoint from = handle.center(), to(from.x(), y);
    auto send = [&](QEvent::Type t, QPoint p, Qt::MouseButtons b) {
        QMouseEvent e(t, p, s->mapToGlobal(p), Qt::LeftButton, b, Qt::NoModifier);
        QApplication::sendEvent(s, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace testsupport
