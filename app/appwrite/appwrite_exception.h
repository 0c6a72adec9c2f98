#pragma once
// A refused call of the account backend: the HTTP status (0 when no answer arrived: a
// time-out, a closed connection, an unreadable answer) and the backend's message. The
// message never carries a password, session secret or token.
#include <exception>
#include <stdexcept>

#include <QString>

class AppwriteException : public std::runtime_error {
public:
    // What went wrong when no answer of the backend's own came, so that the user reads it
    // in the user's language; `answered` for the backend's refusals (its own message).
    enum class Cause { answered, unreachable, answerCut, unreadable, insecure, timedOut };

    AppwriteException(int status, const QString& message, const QString& type = {});
    // Status 0: no answer, or none that could be read. The detail is Qt's reason (a TLS
    // refusal's) or the time limit in seconds.
    static AppwriteException noAnswer(Cause cause, const QString& detail = {});

    int status() const { return _status; }
    QString message() const { return _message; }
    // The backend's error type ("user_invalid_credentials" and so on), empty when none.
    QString type() const { return _type; }
    Cause cause() const { return _cause; }
    QString detail() const { return _detail; }

    // 401 and 403.
    bool isNoRight() const { return _status == 401 || _status == 403; }
    bool isNotFound() const { return _status == 404; }
    bool isConflict() const { return _status == 409; }
    // No answer, 408, 429 or 500 and above: the backend counts as unreachable.
    bool isUnreachable() const;
    // Any other status: the backend's definite refusal.
    bool isDefinite() const { return !isUnreachable(); }

    // Whether a failure of the account work is a definite answer: a format error of the
    // stored records, or a definite refusal. Everything else (time-outs, network failures,
    // other errors) means the backend could not be reached.
    static bool isDefiniteFailure(std::exception_ptr error);
    // The failure's own text, for the user's message and the developer log.
    static QString textOf(std::exception_ptr error);

private:
    int _status;
    QString _message;
    QString _type;
    Cause _cause = Cause::answered;
    QString _detail;
};

// A stored access record that does not have the expected form.
class AccessFormatError : public std::runtime_error {
public:
    explicit AccessFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
