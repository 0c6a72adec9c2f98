#pragma once
// The data source name of the crash-report project:
//     https://<public key>[:<secret>]@<host>[:<port>][/<path>]/<project id>
// It is a deployment setting; neither it nor its key appears in logs or error texts.
#include <stdexcept>

#include <QString>
#include <QUrl>

// The deployment's crash-report address cannot be used; the text never quotes it.
class CrashReportAddressError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class CrashReportDsn {
public:
    // Throws CrashReportAddressError (with a text that does not quote the value).
    static CrashReportDsn parse(const QString& dsn);

    const QString& publicKey() const { return _publicKey; }
    const QString& projectId() const { return _projectId; }
    // <scheme>://<host>[:<port>][/<path>]/api/<project id>/envelope/
    QUrl envelopeUrl() const;
    // The value of the "X-Sentry-Auth" header.
    QByteArray authHeader(const QString& clientName) const;

private:
    QString _scheme;
    QString _host;
    int _port = -1;
    QString _path;
    QString _publicKey;
    QString _projectId;
};
