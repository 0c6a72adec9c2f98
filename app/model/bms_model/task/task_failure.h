#pragma once
// The exception that ends a device task with a reportable failure: a stable dotted code
// (area first, such as "ramWrite.transfer"), an English message and the error behind it.
#include <exception>
#include <optional>
#include <string>

#include <QString>

class TaskFailure : public std::exception {
public:
    TaskFailure(QString code, QString message, std::exception_ptr cause = nullptr);

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    // The underlying error, or null; never part of the operation record.
    std::exception_ptr cause() const { return _cause; }

    [[noreturn]] static void raise(const char* code, const char* message)
    {
        throw TaskFailure(QString::fromLatin1(code), QString::fromLatin1(message));
    }

    // The value of a read the task cannot do without; this failure when it has none.
    template<typename T>
    static T requireValue(std::optional<T> value, const char* code, const char* message)
    {
        if (!value)
            raise(code, message);
        return std::move(*value);
    }

    // "TaskFailure(<code>): <message>"
    QString toString() const;
    const char* what() const noexcept override { return _text.c_str(); }

private:
    QString _code;
    QString _message;
    std::exception_ptr _cause;
    std::string _text;
};
