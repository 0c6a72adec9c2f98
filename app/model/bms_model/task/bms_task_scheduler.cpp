#include "model/bms_model/task/bms_task_scheduler.h"

#include <chrono>

#include <QCoreApplication>

#include "core/clock.h"

// Debug lines (one per routine poll operation) only when asked for.
Q_LOGGING_CATEGORY(lcBmsTask, "quorvane.tasks", QtInfoMsg)

BmsTaskScheduler::~BmsTaskScheduler() { *_alive = false; }

QString BmsTaskScheduler::nextRequestId()
{
    qint64 micros = 0;
    if (dynamic_cast<const SystemClock*>(&Clock::instance())) {
        micros = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    } else {
        // A test clock knows milliseconds only.
        micros = Clock::instance().nowUtc().toMSecsSinceEpoch() * 1000;
    }
    return QStringLiteral("bms-%1-%2").arg(micros).arg(_requestCounter++);
}

void BmsTaskScheduler::scheduleQueuedUpdate(const std::shared_ptr<TaskExecutionBase>& execution)
{
    std::weak_ptr<TaskExecutionBase> weak = execution;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (auto record = weak.lock())
                record->publishQueued();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> BmsTaskScheduler::runNext()
{
    if (_runningFuture || _queue.empty())
        co_return;
    auto execution = _queue.front();
    _queue.pop_front();
    if (execution->routine())
        qCDebug(lcBmsTask).noquote() << "execute operation: " + execution->operation() + " (" + execution->requestId() + ")";
    else
        qCInfo(lcBmsTask).noquote() << "execute operation: " + execution->operation() + " (" + execution->requestId() + ")";
    _currentExecution = execution;
    RunningFuture future;
    _runningFuture = future;
    auto alive = _alive;

    std::exception_ptr error;
    try {
        co_await execution->run();
    } catch (...) {
        error = std::current_exception();
    }
    if (*alive && _runningFuture && *_runningFuture == future) {
        _runningFuture.reset();
        _currentExecution.reset();
    }
    future.complete(error);
    if (error)
        std::rethrow_exception(error);
}

void BmsTaskScheduler::cancelAll()
{
    auto queued = std::exchange(_queue, {});
    for (auto& execution : queued) {
        if (!execution->finished())
            execution->cancel();
    }
    if (auto current = _currentExecution)
        current->cancel();
}
