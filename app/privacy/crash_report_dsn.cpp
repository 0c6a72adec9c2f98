/*
 * Splits the crash-report address into its parts and rebuilds from them the upload URL and the
 * authentication header. An address without host, key or project id is rejected. The endpoint
 * check comes last because it judges the rebuilt URL, which needs the parts in place.
 */
#include "privacy/crash_report_dsn.h"

#include <stdexcept>

#include "core/secure_endpoint.h"

CrashReportDsn CrashReportDsn::parse(const QString& dsn)
{
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw CrashReportAddressError("the crash-report data source name is not a valid address");
    CrashReportDsn parsed;
    parsed._scheme = url.scheme().toLower();
    parsed._host = url.host();
    // Without a port this is -1, which setPort later takes as no port.
    parsed._port = url.port();
    parsed._publicKey = url.userName();
    if (parsed._publicKey.isEmpty())
        throw CrashReportAddressError("the crash-report data source name has no public key");
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    parsed._projectId = path.mid(slash + 1);
    // For /base/42 the last slash is at 5, giving project 42 and path /base; for /42 it is at 0
    // and the path stays empty.
    parsed._path = slash > 0 ? path.left(slash) : QString();
    if (parsed._projectId.isEmpty())
        throw CrashReportAddressError("the crash-report data source name has no project id");
    if (!SecureEndpoint::isAllowed(parsed.envelopeUrl()))
        throw CrashReportAddressError("the crash-report data source name is not an https address");
    return parsed;
}

QUrl CrashReportDsn::envelopeUrl() const
{
    QUrl url;
    url.setScheme(_scheme);
    url.setHost(_host);
    url.setPort(_port);
    url.setPath(_path + QStringLiteral("/api/") + _projectId + QStringLiteral("/envelope/"));
    return url;
}

QByteArray CrashReportDsn::authHeader(const QString& clientName) const
{
    return "Sentry sentry_version=7, sentry_client=" + clientName.toUtf8() + ", sentry_key=" + _publicKey.toUtf8();
}
