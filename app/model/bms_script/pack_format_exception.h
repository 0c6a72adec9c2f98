#pragma once
// A pack file or pack that is malformed: an upper-case code ("INVALID_HEADER",
// "JSON_TOO_LARGE", ...) that the Scripts page turns into its own text, and an English
// message for the pack's developer.
#include <stdexcept>

#include <QString>

class PackFormatException : public std::runtime_error {
public:
    PackFormatException(const QString& code, const QString& message);

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }

private:
    QString _code;
    QString _message;
};
