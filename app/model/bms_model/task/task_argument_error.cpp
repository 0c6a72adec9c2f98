#include "model/bms_model/task/task_argument_error.h"

namespace {
std::string describe(const QString& name, const QString& message, const QString& value)
{
    return QStringLiteral("Invalid argument (%1): %2: \"%3\"").arg(name, message, value).toStdString();
}
} // namespace

TaskArgumentError::TaskArgumentError(QString name, QString message, QString invalidValue)
    : std::invalid_argument(describe(name, message, invalidValue)),
      _name(std::move(name)),
      _message(std::move(message)),
      _invalidValue(std::move(invalidValue))
{
}
