#include "platform/qt/QtApplication.h"

#include "platform/ErrorBoundary.h"

namespace platform::qt {

bool TQtApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        // The event counts as not handled; the window stays as the handler left it.
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace platform::qt
