#pragma once
// A failure of the firmware release flow: a stable code, an English message (the screen shows
// it in the user's language), the HTTP status where an answer caused it, and whether a retry
// may help.
#include <exception>
#include <string>

#include <QString>

class FirmwareUpdateException : public std::exception {
public:
    FirmwareUpdateException(QString code, QString message, bool retryable = false, int httpStatus = 0);

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    int httpStatus() const { return _httpStatus; }
    bool retryable() const { return _retryable; }

    // "FirmwareUpdateException(<code>): <message>"
    QString toString() const;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _code;
    QString _message;
    bool _retryable;
    int _httpStatus;
    std::string _what;
};
