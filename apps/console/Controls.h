// Labels and buttons of the console's windows, named as the designer names them (tests find the
// controls by these names).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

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

} // namespace console
