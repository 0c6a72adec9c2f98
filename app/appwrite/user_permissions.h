#pragma once
// The signed-in user's effective features and permitted Bluetooth name prefixes, with the
// offline copy that keeps them for up to 365 days without the backend. Screens and
// services re-read the rules on every changed() signal; blePrefixes() returns a new list
// each time, so compare contents.
#include <functional>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "appwrite/app_feature.h"
#include "appwrite/cached_access.h"
#include "appwrite/preferences_access_cache.h"
#include "core/clock.h"

class UserPermissions : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kDefaultBlePrefix = "ZWB";
    static constexpr const char* kGuestUserId = "guest_default";

    // The process uses instance(); tests make their own objects.
    explicit UserPermissions(QObject* parent = nullptr);
    ~UserPermissions() override;
    static UserPermissions& instance();

    // Rules: synchronous, on the current state and the current time.
    bool allows(AppFeature feature) const;
    // "monitor" and "batteryInfo" always; any other key when one of its features is allowed.
    bool canViewPage(const QString& pageKey) const;
    // The grant's prefixes while it is valid (or with no grant), ["ZWB"] once it expired.
    QStringList blePrefixes() const;
    // Case-sensitive prefix test; false for no name.
    bool matchesBleName(const QString& name) const;
    bool isUsingOfflineCache() const;
    std::optional<QDateTime> accessExpiresAt() const;

    const std::optional<QString>& userId() const { return _userId; }
    bool loading() const { return _loading; }
    bool fromCache() const { return _fromCache; }
    bool signedOut() const { return _signedOut; }
    const std::optional<CachedAccess>& grant() const { return _grant; }

    // Restores the stored grant (of that user, or of whichever user when none is given);
    // never contacts the backend and never writes the cache. A later call wins.
    QCoro::Task<void> restoreCache(std::optional<QString> userId = std::nullopt);
    // Resolves a fresh grant from the backend through the three readers and applies it.
    // Never fails for a refusal or an unreachable backend: a definite refusal leaves the
    // named user an empty grant, an unreachable backend the cached grant (or none).
    using PolicyReader = std::function<QCoro::Task<Json>(QString userId)>;
    using GuestTemplateReader = std::function<QCoro::Task<std::optional<Json>>()>;
    using TemplateReader = std::function<QCoro::Task<Json>(QString templateId)>;
    QCoro::Task<void> loadAccess(PolicyReader readPolicy, GuestTemplateReader readGuestTemplate,
                                 TemplateReader readTemplate, std::optional<QString> userId);

    // Marks the user signed out, drops the grant and stores that.
    QCoro::Task<void> signOut();
    // Drops the grant and tells listeners; cancels running calls.
    void reset();
    // Cancels running calls and the expiry timer, and stops notifying.
    void dispose();

Q_SIGNALS:
    void changed();

protected:
    // Steps shared with the grant resolution from the backend.
    bool _hasValidGrant() const;
    // Cancels the expiry timer; no grant, no user, no features, ["ZWB"], not from cache.
    // Does not notify.
    void _applyDefaults();
    // Takes the grant as the current state and arms its expiry. Does not notify.
    void _apply(const CachedAccess& grant, bool fromCache);
    // Stores the current state; a failed write is logged. Never fails.
    QCoro::Task<void> _persist();
    // The stored document, or none (a failed read is logged).
    QCoro::Task<std::optional<Json>> _readCache();
    // The fallback when the backend cannot be reached.
    QCoro::Task<void> _recover(std::optional<QString> userId, quint64 generation);
    quint64 _nextGeneration() { return ++_generation; }
    void _notify();

    std::optional<CachedAccess> _grant;
    std::optional<QString> _userId;
    QSet<QString> _features;
    QStringList _prefixes;
    quint64 _generation = 0;
    bool _loading = false;
    bool _fromCache = false;
    bool _signedOut = false;
    bool _disposed = false;

private:
    void _armExpiry();
    void _onExpiryStep();

    PreferencesAccessCache _cache;
    TimerHandle _expiryTimer;
};
