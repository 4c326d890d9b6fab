/*
 * Keeps one replaceable exception handler and sends escaped errors to it, writing the text to
 * stderr when no handler is set or the handler throws.
 */
#include "platform/ErrorBoundary.h"

#include <cstdio>

namespace platform {

static TExceptionHandler& Handler() {
    // A function-local static, so the handler exists before first use, even during static
    // initialization.
    static TExceptionHandler handler;
    return handler;
}

void SetExceptionHandler(TExceptionHandler AHandler) {
    Handler() = std::move(AHandler);
}

std::string ExceptionText(std::exception_ptr E) {
    if (!E) return {};
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void HandleException(std::exception_ptr E) noexcept {
    if (!E) return;
    try {
        if (Handler()) {
            Handler()(E);
            return;
        }
    } catch (...) {
        // The handler's own exception replaces E, so its text is the one printed.
        E = std::current_exception();
    }
    try {
        std::fprintf(stderr, "%s\n", ExceptionText(E).c_str());
    } catch (...) {
    }
}

} // namespace platform
