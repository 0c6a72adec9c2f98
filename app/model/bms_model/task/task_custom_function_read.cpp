/*
 * Checks the index before any device traffic, then hands the read to readGuarded of the base
 * class.
 */
#include "model/bms_model/task/task_custom_function_read.h"

TaskCustomFunctionRead::TaskCustomFunctionRead(BaseCommunication& communication, qint64 index)
    : SingleReadTask(communication, "customFunction.read", "Failed to read custom function"), _index(index)
{
}

QCoro::Task<qint64> TaskCustomFunctionRead::run(TaskReporter<NoProgress> reporter)
{
    // Comes before the range check, so a cancelled task ends as cancelled even with a bad index
    // such as 0 or 5.
    reporter.throwIfCancelled();
    if (_index < 1 || _index > 4)
        throw TaskFailure(QStringLiteral("customFunction.range"),
                          QStringLiteral("Custom function index must be between 1 and 4"));
    co_return co_await readGuarded(std::move(reporter), _index);
}

Json TaskCustomFunctionRead::getTaskParameters() const { return Json{{"index", _index}}; }

Json TaskCustomFunctionRead::getTaskResult(const qint64* result) const
{
    return Json{{"value", result ? Json(*result) : Json()}};
}
