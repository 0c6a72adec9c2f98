#include "core/fire_and_forget.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcAsync, "quorvane.async")

namespace {
EscapedExceptionHandler g_escapedHandler = nullptr;
}

EscapedExceptionHandler setEscapedExceptionHandler(EscapedExceptionHandler handler) noexcept
{
    return std::exchange(g_escapedHandler, handler);
}

namespace detail {
void Detached::promise_type::unhandled_exception() noexcept
{
    logEscapedException("detached work", std::current_exception());
}

void logEscapedException(const std::string& what, std::exception_ptr error) noexcept
{
    if (auto handler = g_escapedHandler) {
        try {
            handler(what, error);
        } catch (...) {
        }
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCWarning(lcAsync, "%s failed: %s", what.c_str(), e.what());
    } catch (...) {
        qCWarning(lcAsync, "%s failed with an unknown error", what.c_str());
    }
}
} // namespace detail
