#include "thingsboard/gateway_exception.h"

GatewayException::GatewayException(int status, QString code, QString message, std::exception_ptr cause)
    : _status(status), _code(std::move(code)), _message(std::move(message)), _cause(std::move(cause))
{
    _what = toString().toStdString();
}

QString GatewayException::toString() const
{
    return QStringLiteral("GatewayException(%1, %2, %3)").arg(_status).arg(_code, _message);
}

QString GatewayException::reason() const
{
    try {
        if (_cause)
            std::rethrow_exception(_cause);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}
