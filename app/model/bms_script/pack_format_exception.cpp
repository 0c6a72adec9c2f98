#include "model/bms_script/pack_format_exception.h"

PackFormatException::PackFormatException(const QString& code, const QString& message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
    , _code(code)
    , _message(message)
{
}
