#pragma once
// A failed exchange with the telemetry gateway: HTTP status (0 when no answer arrived),
// a machine-readable code and a message. Never carries credentials.
#include <exception>
#include <string>

#include <QString>

class GatewayException : public std::exception {
public:
    GatewayException(int status, QString code, QString message, std::exception_ptr cause = nullptr);

    int status() const { return _status; }
    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    std::exception_ptr cause() const { return _cause; }

    // Why no answer came, in English (the TLS reasons of a refused handshake among them);
    // empty without a cause.
    QString reason() const;
    // "GatewayException(<status>, <code>, <message>)"
    QString toString() const;
    const char* what() const noexcept override { return _what.c_str(); }

    // Worth retrying: no answer, 429, or a server error.
    static bool isRetryableStatus(int status) { return status == 0 || status == 429 || status >= 500; }

private:
    int _status;
    QString _code;
    QString _message;
    std::exception_ptr _cause;
    std::string _what;
};
