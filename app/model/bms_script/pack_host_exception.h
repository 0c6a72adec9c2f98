#pragma once
// A coded failure of a pack host request, as the page receives it: an upper-case code and
// an English message for the pack's developer.
#include <exception>
#include <string>

#include <QString>

class PackHostException : public std::exception {
public:
    PackHostException(QString code, QString message)
        : _code(std::move(code)), _message(std::move(message)), _what((_code + QStringLiteral(": ") + _message).toStdString())
    {
    }
    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _code;
    QString _message;
    std::string _what;
};
