#pragma once
// One grant: the feature ids and Bluetooth name prefixes of one user (none: the guest) as
// resolved at one time, valid for 365 days from then. Immutable.
#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "core/json.h"

class CachedAccess {
public:
    static constexpr qint64 kValiditySeconds = 31'536'000; // 365 days

    CachedAccess(std::optional<QString> userId, QStringList features, QStringList blePrefixes, QDateTime fetchedAt);

    const std::optional<QString>& userId() const { return _userId; }
    // As resolved: may hold ids that no feature has.
    const QStringList& features() const { return _features; }
    const QStringList& blePrefixes() const { return _blePrefixes; }
    const QDateTime& fetchedAt() const { return _fetchedAt; }
    QDateTime expiresAt() const { return _fetchedAt.addSecs(kValiditySeconds); }
    // Not before fetchedAt and before expiresAt: a grant from the future is not valid.
    bool isValidAt(const QDateTime& time) const;

    // {"userId": text or null, "features": [...], "blePrefixes": [...], "fetchedAt": ISO 8601 UTC}
    Json toJson() const;
    // The grant of a JSON form, or none for any other shape.
    static std::optional<CachedAccess> parse(const Json& value);

private:
    std::optional<QString> _userId;
    QStringList _features;
    QStringList _blePrefixes;
    QDateTime _fetchedAt;
};
