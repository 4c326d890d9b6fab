// The one place an error that escapes a callback ends up: a window handler, a timer, a posted
// callback or a thread's hand-over. The programs show it once and carry on; tests record it.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace platform {

using TExceptionHandler = std::function<void(std::exception_ptr)>;

// Replaces the handler (an empty one restores the default, which writes the text to stderr).
void SetExceptionHandler(TExceptionHandler Handler);

// Never throws: a handler that raises itself is reported on stderr and otherwise ignored.
void HandleException(std::exception_ptr E) noexcept;

// The text an exception carries, for handlers that show or record it.
std::string ExceptionText(std::exception_ptr E);

// Runs Fn; whatever it throws goes to HandleException.
template <class F> void Guarded(F&& Fn) noexcept {
    try {
        Fn();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// Fn made into a handler that hands what it raises to the error boundary. Window handlers take this
// form: Qt is built to be exception neutral only in part, and an error unwinding through its frames
// leaks and may leave a widget half updated, so each handler stops its error before Qt sees it.
template <class F> std::function<void()> Guard(F Fn) {
    return [Fn] { Guarded(Fn); };
}

} // namespace platform
