#include "appwrite/appwrite_exception.h"

AppwriteException::AppwriteException(int status, const QString& message, const QString& type)
    : std::runtime_error(message.toStdString()), _status(status), _message(message), _type(type)
{
}

bool AppwriteException::isUnreachable() const
{
    return _status <= 0 || _status == 408 || _status == 429 || _status >= 500;
}

bool AppwriteException::isDefiniteFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AccessFormatError&) {
        return true;
    } catch (const AppwriteException& e) {
        return e.isDefinite();
    } catch (...) {
        return false;
    }
}

QString AppwriteException::textOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}
