// The programs' application object: an error that leaves a window's event handler ends at the
// error boundary (platform::HandleException) instead of unwinding out of Qt's event loop.
#pragma once

#include <QApplication>

namespace platform::qt {

class TQtApplication : public QApplication {
public:
    TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* Receiver, QEvent* Event) override;
};

} // namespace platform::qt
