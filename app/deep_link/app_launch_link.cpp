#include "deep_link/app_launch_link.h"

#include <QUrlQuery>

namespace {
// Query values decoded by the URI query rules: percent escapes, and "+" is a space.
QString queryValue(const QUrlQuery& query, const QString& key)
{
    QString raw = query.queryItemValue(key, QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(raw.toUtf8());
}
} // namespace

std::optional<AppLaunchLink> AppLaunchLink::tryParse(const QString& uri) { return tryParse(QUrl(uri, QUrl::StrictMode)); }

std::optional<AppLaunchLink> AppLaunchLink::tryParse(const QUrl& uri)
{
    if (!uri.isValid())
        return std::nullopt;
    if (uri.scheme().toLower() != QLatin1String("quorvane"))
        return std::nullopt;
    if (uri.host(QUrl::FullyDecoded).trimmed().toLower() != QLatin1String("connect"))
        return std::nullopt;
    const QUrlQuery query(uri.query(QUrl::FullyEncoded));
    const QString action = QStringLiteral("action");
    if (query.hasQueryItem(action) && queryValue(query, action).trimmed().toLower() != QLatin1String("connect"))
        return std::nullopt;
    const QString key = query.hasQueryItem(QStringLiteral("serial")) ? QStringLiteral("serial") : QStringLiteral("code");
    if (!query.hasQueryItem(key))
        return std::nullopt;
    const QString value = queryValue(query, key);
    auto serial = BmsScanSerial::tryParse(value);
    if (!serial)
        return std::nullopt;
    return AppLaunchLink(std::move(*serial));
}
