/*
 * Carries one prompt request through the states requested, scheduled and showing. request() and
 * resume() lead to a zero timer, whose callback asks the readiness test and starts the prompt
 * coroutine.
 */
#include "view/app_update_prompt_scheduler.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include "core/fire_and_forget.h"

AppUpdatePromptScheduler::AppUpdatePromptScheduler(ReadinessTest canShow, ShowAction show, QObject* parent)
    : QObject(parent), _canShow(std::move(canShow)), _show(std::move(show))
{
}

void AppUpdatePromptScheduler::request()
{
    if (_disposed || _showing)
        return;
    _requested = true;
    resume();
}

void AppUpdatePromptScheduler::resume()
{
    // Several calls before the timer fires share one timer.
    if (_disposed || !_requested || _scheduled || _showing)
        return;
    _scheduled = true;
    // After the frame that is being produced (or the next one, if nothing else changes).
    QTimer::singleShot(0, this, [this] { _showWhenReady(); });
}

void AppUpdatePromptScheduler::dispose()
{
    _disposed = true;
    _requested = false;
}

void AppUpdatePromptScheduler::_showWhenReady()
{
    // Cleared before the tests, so that after a refusal the next resume() can schedule again; the
    // request itself stays set.
    _scheduled = false;
    if (_disposed || !_requested || _showing)
        return;
    if (!_canShow || !_canShow())
        return;
    _requested = false;
    _showing = true;
    fireAndForget(_runShow(), "app update prompt");
}

QCoro::Task<void> AppUpdatePromptScheduler::_runShow()
{
    // The scheduler may be destroyed while the prompt is awaited, so members are touched
    // afterwards only if it still exists.
    QPointer<AppUpdatePromptScheduler> self(this);
    try {
        co_await _show();
    } catch (const std::exception& e) {
        qWarning().noquote() << "App update prompt failed: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _showing = false;
    resume();
}
