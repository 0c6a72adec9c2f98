#pragma once
// The untyped face of one submitted task's execution record: what the scheduler's queue
// holds and runs.
#include <QLoggingCategory>
#include <QString>
#include <qcoro/qcorotask.h>

Q_DECLARE_LOGGING_CATEGORY(lcBmsTask)

class TaskExecutionBase {
public:
    TaskExecutionBase(QString requestId, QString operation, bool routine = false)
        : _requestId(std::move(requestId)), _operation(std::move(operation)), _routine(routine)
    {
    }
    virtual ~TaskExecutionBase() = default;
    TaskExecutionBase(const TaskExecutionBase&) = delete;
    TaskExecutionBase& operator=(const TaskExecutionBase&) = delete;

    const QString& requestId() const { return _requestId; }
    const QString& operation() const { return _operation; }
    // Repeated all the time (the live-data poll): its start is a debug line only.
    bool routine() const { return _routine; }

    // Runs the task to its end; a task's own errors become its outcome.
    virtual QCoro::Task<void> run() = 0;
    // Ends the task as cancelled at once, unless it has ended already.
    virtual void cancel() = 0;
    // Publishes the queued update unless it is out already or the task has moved on.
    virtual void publishQueued() = 0;
    virtual bool finished() const = 0;
    virtual bool started() const = 0;

private:
    QString _requestId;
    QString _operation;
    bool _routine;
};
