/*
 * Builds the failures of account calls and sorts caught ones into definite answers and the rest.
 * Failures without an answer get status 0 plus a cause and detail, and the status alone then
 * decides whether the backend counts as unreachable. The two static helpers take an exception_ptr,
 * which must not be null, and rethrow it to learn its type.
 */
#include "appwrite/appwrite_exception.h"

AppwriteException::AppwriteException(int status, const QString& message, const QString& type)
    : std::runtime_error(message.toStdString()), _status(status), _message(message), _type(type)
{
}

AppwriteException AppwriteException::noAnswer(Cause cause, const QString& detail)
{
    QString message;
    switch (cause) {
    case Cause::answered:
    case Cause::unreachable: message = QStringLiteral("The account service could not be reached"); break;
    case Cause::answerCut: message = QStringLiteral("The connection to the account service broke off before its answer"); break;
    case Cause::unreadable: message = QStringLiteral("The account service sent an answer that could not be read"); break;
    case Cause::insecure: message = QStringLiteral("No secure connection to the account service: ") + detail; break;
    case Cause::timedOut: message = QStringLiteral("The account service did not answer within %1 s").arg(detail); break;
    }
    AppwriteException failure(0, message);
    // The cause `answered` is kept for failures made by the constructor, so it becomes
    // `unreachable` here.
    failure._cause = cause == Cause::answered ? Cause::unreachable : cause;
    failure._detail = detail;
    return failure;
}

bool AppwriteException::isUnreachable() const
{
    // 408 and 429 are the two 4xx codes that do not count as a refusal; 404 or 409 is definite.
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
        // The constructors stored the message as UTF-8, so this restores it unchanged.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}
