#pragma once
// An argument the task machinery refuses, with the argument's name and the value given.
#include <stdexcept>

#include <QString>

class TaskArgumentError : public std::invalid_argument {
public:
    TaskArgumentError(QString name, QString message, QString invalidValue);

    const QString& name() const { return _name; }
    const QString& message() const { return _message; }
    const QString& invalidValue() const { return _invalidValue; }

private:
    QString _name;
    QString _message;
    QString _invalidValue;
};
