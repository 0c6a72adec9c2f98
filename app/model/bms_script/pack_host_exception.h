#pragma once
// The coded failure a pack host request hands back to the page: an upper-case code
// ("CAPABILITY_DENIED") and an English message for the pack's developer.
#include <exception>
#include <string>

#include <QString>

class PackHostException : public std::exception {
public:
    PackHostException(QString code, QString message)
        : _code(std::move(code)), _message(std::move(message)),
          _what((_code + QStringLiteral(": ") + _message).toStdString())
    {
    }

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    // "CODE: message"
    const char* what() const noexcept override { return _what.c_str(); }

    [[noreturn]] static void raise(const char* code, const char* message)
    {
        throw PackHostException(QString::fromLatin1(code), QString::fromLatin1(message));
    }
    static PackHostException sessionExpired()
    {
        return {QStringLiteral("SESSION_EXPIRED"), QStringLiteral("Pack session has ended.")};
    }
    static PackHostException invalidArgument(QString message)
    {
        return {QStringLiteral("INVALID_ARGUMENT"), std::move(message)};
    }

private:
    QString _code;
    QString _message;
    std::string _what;
};
