#include "core/fire_and_forget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <atomic>
#include <utility>

Q_LOGGING_CATEGORY(lcAsync, "quorvane.async")

namespace {
EscapedExceptionHandler g_escapedHandler = nullptr;
std::atomic<int> g_inFlight{0};
// The loop of settleDetachedWork, ended when the last frame goes.
QEventLoop* g_settling = nullptr;
} // namespace

int detachedWorkInFlight() noexcept { return g_inFlight; }

bool settleDetachedWork(std::chrono::milliseconds limit)
{
    if (g_inFlight == 0 || !QCoreApplication::instance())
        return g_inFlight == 0;
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    g_settling = &loop;
    // A frame may have ended between the check and here, from a posted event.
    QTimer::singleShot(0, &loop, [&loop] {
        if (g_inFlight == 0)
            loop.quit();
    });
    loop.exec();
    g_settling = nullptr;
    // The loop ends the moment the last frame goes, and frames end by handing objects to
    // deleteLater (network replies above all). Those go now, while the application exists: a
    // reply still alive when its network manager goes after the application leaves that
    // manager's request state in its worker thread behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (g_inFlight != 0)
        qCWarning(lcAsync, "%d detached tasks still running at exit", g_inFlight.load());
    return g_inFlight == 0;
}

EscapedExceptionHandler setEscapedExceptionHandler(EscapedExceptionHandler handler) noexcept
{
    return std::exchange(g_escapedHandler, handler);
}

namespace detail {
Detached::promise_type::promise_type() noexcept { ++g_inFlight; }

Detached::promise_type::~promise_type()
{
    if (--g_inFlight == 0 && g_settling)
        g_settling->quit();
}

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
