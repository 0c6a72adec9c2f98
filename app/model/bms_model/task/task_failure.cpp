/*
 * Builds the text once, on construction, so that the pointer from what() lasts as long as the
 * object.
 */
#include "model/bms_model/task/task_failure.h"

TaskFailure::TaskFailure(QString code, QString message, std::exception_ptr cause)
    : _code(std::move(code)), _message(std::move(message)), _cause(std::move(cause))
{
    _text = toString().toStdString();
}

QString TaskFailure::toString() const
{
    return QStringLiteral("TaskFailure(") + _code + QStringLiteral("): ") + _message;
}
