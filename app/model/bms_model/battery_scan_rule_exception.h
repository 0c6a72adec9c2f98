#pragma once
// The failure of one battery scan rule: its message says what went wrong for that field.
#include <stdexcept>

#include <QString>

class BatteryScanRuleException : public std::runtime_error {
public:
    explicit BatteryScanRuleException(QString message);

    const QString& message() const { return _message; }

private:
    QString _message;
};
