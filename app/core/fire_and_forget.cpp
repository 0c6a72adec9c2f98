#include "core/fire_and_forget.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAsync, "quorvane.async")

namespace detail {
void Detached::promise_type::unhandled_exception() noexcept
{
    logEscapedException("detached work", std::current_exception());
}

void logEscapedException(const std::string& what, std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCWarning(lcAsync, "%s failed: %s", what.c_str(), e.what());
    } catch (...) {
        qCWarning(lcAsync, "%s failed with an unknown error", what.c_str());
    }
}
} // namespace detail
