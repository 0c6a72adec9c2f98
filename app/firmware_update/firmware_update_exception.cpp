#include "firmware_update/firmware_update_exception.h"

FirmwareUpdateException::FirmwareUpdateException(QString code, QString message, bool retryable, int httpStatus)
    : _code(std::move(code)), _message(std::move(message)), _retryable(retryable), _httpStatus(httpStatus),
      _what(toString().toStdString())
{
}

QString FirmwareUpdateException::toString() const
{
    return QStringLiteral("FirmwareUpdateException(") + _code + QStringLiteral("): ") + _message;
}
