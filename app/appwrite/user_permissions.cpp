/*
 * Holds the current grant and answers permission questions from it against the clock at the moment
 * of asking. Grants arrive by two paths, a backend load or the stored document, and both pass
 * through _apply, which swaps the state and arms the expiry timer. restoreCache, loadAccess and
 * reset each take a new generation number. After each suspension a running call compares its own
 * number with the current one and stops touching the state once a newer call has begun. State is
 * changed first and announced afterwards, so listeners read a finished result.
 */
#include "appwrite/user_permissions.h"

#include <algorithm>
#include <exception>

#include <QDebug>

#include "appwrite/access_record.h"
#include "appwrite/access_template.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/user_access_policy.h"

namespace {
// The expiry lies up to 365 days ahead, beyond one timer interval: wait in steps of at
// most a day and look again at each step.
constexpr qint64 kExpiryStepMs = 24LL * 3600 * 1000;

QStringList defaultPrefixes() { return {QString::fromLatin1(UserPermissions::kDefaultBlePrefix)}; }

QStringList withoutDuplicates(const QStringList& list)
{
    QStringList out;
    for (const auto& text : list) {
        if (!out.contains(text))
            out.append(text);
    }
    return out;
}

QDateTime now() { return Clock::instance().nowUtc(); }

// A document with no numeric version, or with a version other than 1, is treated by the callers as
// if nothing were stored.
bool isVersionOne(const Json& document)
{
    const auto it = document.find("version");
    return it != document.end() && it->is_number() && it->get<double>() == 1.0;
}

bool isSignedOut(const Json& document)
{
    const auto it = document.find("signedOut");
    return it != document.end() && it->is_boolean() && it->get<bool>();
}

std::optional<CachedAccess> snapshotOf(const Json& document)
{
    const auto it = document.find("snapshot");
    if (it == document.end())
        return std::nullopt;
    return CachedAccess::parse(*it);
}
} // namespace

UserPermissions::UserPermissions(QObject* parent) : QObject(parent), _prefixes(defaultPrefixes()) {}

UserPermissions::~UserPermissions() = default;

UserPermissions& UserPermissions::instance()
{
    static UserPermissions permissions;
    return permissions;
}

// Checks the time itself instead of trusting the timer, so an expired grant gives no rights even
// before the expiry step has run.
bool UserPermissions::_hasValidGrant() const { return _grant && _grant->isValidAt(now()); }

bool UserPermissions::allows(AppFeature feature) const
{
    if (!_hasValidGrant())
        return false;
    if (feature == AppFeature::accessManage) {
        // Management needs a fresh answer from the backend: a cached grant never allows it.
        return _userId && !_fromCache && !_loading && _features.contains(featureId(AppFeature::accessManage));
    }
    // Named users get these through the feature itself or through management rights. The first way
    // also works on a cached grant; the second needs a fresh one, because the nested call applies
    // the management rule above.
    if (isCloudConfig(feature)) {
        if (!_userId || *_userId == QLatin1String(kGuestUserId))
            return false;
        return _features.contains(featureId(feature)) || allows(AppFeature::accessManage);
    }
    return _features.contains(featureId(feature));
}

bool UserPermissions::canViewPage(const QString& key) const
{
    if (key == QLatin1String("monitor") || key == QLatin1String("batteryInfo"))
        return true;
    const auto& features = allAppFeatures();
    return std::any_of(features.begin(), features.end(),
                       [&](AppFeature f) { return pageKey(f) == key && allows(f); });
}

QStringList UserPermissions::blePrefixes() const
{
    // Covers the gap between expiry and the timer step that clears _prefixes. With no grant,
    // _prefixes already holds the defaults.
    if (_grant && !_grant->isValidAt(now()))
        return defaultPrefixes();
    return withoutDuplicates(_prefixes);
}

bool UserPermissions::matchesBleName(const QString& name) const
{
    if (name.isEmpty())
        return false;
    const QStringList prefixes = blePrefixes();
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const QString& prefix) { return name.startsWith(prefix, Qt::CaseSensitive); });
}

bool UserPermissions::isUsingOfflineCache() const { return _fromCache && _hasValidGrant(); }

std::optional<QDateTime> UserPermissions::accessExpiresAt() const
{
    if (!_grant)
        return std::nullopt;
    return _grant->expiresAt();
}

void UserPermissions::_applyDefaults()
{
    _expiryTimer.cancel();
    _grant.reset();
    _userId.reset();
    _features.clear();
    _prefixes = defaultPrefixes();
    _fromCache = false;
}

void UserPermissions::_apply(const CachedAccess& grant, bool fromCache)
{
    _expiryTimer.cancel();
    _grant = grant;
    _userId = grant.userId();
    // Only exact ids of known features count; the grant itself keeps what it was given.
    _features.clear();
    for (const auto& id : grant.features()) {
        if (appFeatureFromId(id))
            _features.insert(id);
    }
    // Blank prefixes must go: startsWith accepts an empty prefix for any name, so a single one
    // would let matchesBleName pass every device.
    QStringList prefixes;
    for (const auto& prefix : grant.blePrefixes()) {
        const QString trimmed = prefix.trimmed();
        if (!trimmed.isEmpty() && !prefixes.contains(trimmed))
            prefixes.append(trimmed);
    }
    _prefixes = prefixes;
    _fromCache = fromCache;
    _armExpiry();
}

void UserPermissions::_armExpiry()
{
    _expiryTimer.cancel();
    if (!_grant)
        return;
    // With 30 hours left the timer fires after 24, finds the grant still valid and is armed again
    // for the remaining 6. A grant already past its expiry gives 0 and is cleared by the first
    // step.
    const qint64 remaining = std::max<qint64>(0, now().msecsTo(_grant->expiresAt()));
    _expiryTimer = Clock::instance().schedule(Millis(std::min(remaining, kExpiryStepMs)), [this] { _onExpiryStep(); });
}

void UserPermissions::_onExpiryStep()
{
    if (!_grant)
        return;
    if (now() < _grant->expiresAt()) {
        _armExpiry();
        return;
    }
    _applyDefaults();
    _notify();
}

QCoro::Task<void> UserPermissions::_persist()
{
    // Without a grant no snapshot member is written, so storing the state after a sign-out or a
    // refusal also erases the earlier snapshot.
    Json document = Json::object();
    document["version"] = 1;
    document["signedOut"] = _signedOut;
    if (_grant)
        document["snapshot"] = _grant->toJson();
    // The store writes synchronously, so writes reach it in call order, one at a time, and
    // every later read sees them.
    try {
        _cache.write(document);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("保存离线授权失败: ") + QString::fromUtf8(e.what());
    }
    co_return;
}

QCoro::Task<std::optional<Json>> UserPermissions::_readCache()
{
    std::optional<Json> document;
    try {
        document = _cache.read();
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("读取离线授权失败: ") + QString::fromUtf8(e.what());
    }
    co_return document;
}

QCoro::Task<void> UserPermissions::restoreCache(std::optional<QString> userId)
{
    const quint64 generation = _nextGeneration();
    // A valid grant in memory is kept without reading the store, but is marked as cached.
    // Management rights therefore stop until loadAccess succeeds again.
    if (_hasValidGrant() && (!userId || _grant->userId() == userId)) {
        _fromCache = true;
    } else {
        const std::optional<Json> document = co_await _readCache();
        if (generation != _generation)
            co_return;
        // The old state goes before the document is judged, so a missing, expired or foreign
        // snapshot leaves the defaults and not the previous user's rights.
        _applyDefaults();
        if (document && isVersionOne(*document)) {
            _signedOut = isSignedOut(*document);
            const auto snapshot = snapshotOf(*document);
            // A guest grant (no user) survives a sign-out; a named user's does not.
            if (snapshot && snapshot->isValidAt(now()) && (!userId || snapshot->userId() == userId)
                && !(snapshot->userId() && _signedOut))
                _apply(*snapshot, true);
        }
    }
    _loading = false;
    _notify();
}

QCoro::Task<void> UserPermissions::_recover(std::optional<QString> userId, quint64 generation)
{
    std::optional<CachedAccess> candidate;
    // The grant in memory is preferred to the stored one. Comparing the optionals also matches a
    // guest without an id, where both sides are empty.
    if (_hasValidGrant() && _grant->userId() == userId) {
        candidate = _grant;
    } else {
        const std::optional<Json> document = co_await _readCache();
        if (generation != _generation)
            co_return;
        if (document && isVersionOne(*document)) {
            candidate = snapshotOf(*document);
            // A named user's snapshot is not revived after a stored sign-out; a guest's may be.
            if (candidate && candidate->userId() && isSignedOut(*document))
                candidate.reset();
        }
    }
    if (generation != _generation)
        co_return;
    // Checked again for both sources, since a stored snapshot may belong to someone else or have
    // expired.
    if (candidate && candidate->userId() == userId && candidate->isValidAt(now())) {
        _apply(*candidate, true);
        co_return;
    }
    // No usable grant: the user is known but has no rights, and the stored grant goes.
    _applyDefaults();
    _userId = userId;
    _fromCache = true;
    co_await _persist();
}

QCoro::Task<void> UserPermissions::loadAccess(PolicyReader readPolicy, GuestTemplateReader readGuestTemplate,
                                              TemplateReader readTemplate, std::optional<QString> userId)
{
    const quint64 generation = _nextGeneration();
    // Another user's rights are dropped before the first suspension, so they cannot be used while
    // the new ones load. The same user keeps the current grant meanwhile, except for management,
    // which _loading blocks.
    if (userId != _userId)
        _applyDefaults();
    // Only a named user ends the signed-out state; loading guest access after a sign-out leaves it
    // set, and _persist stores it that way.
    if (userId)
        _signedOut = false;
    _loading = true;
    _notify();

    const bool guest = !userId || *userId == QLatin1String(kGuestUserId);
    std::exception_ptr failure;
    try {
        QStringList features;
        // For a guest these stand unless the template supplies a usable list; a named user's
        // prefixes are replaced by the resolved policy, even with an empty list.
        QStringList prefixes = defaultPrefixes();
        bool current = true;
        if (guest) {
            const std::optional<Json> data = co_await readGuestTemplate();
            // Each read may be overtaken, so the generation is compared after every one and the
            // later steps run only while this call is the newest.
            current = generation == _generation;
            if (current && data && data->is_object()) {
                const Json none;
                if (auto f = accessStrings(data->contains("allow_features") ? (*data)["allow_features"] : none))
                    features = *f;
                if (auto p = accessStrings(data->contains("ble_prefixes") ? (*data)["ble_prefixes"] : none))
                    prefixes = *p;
            }
        } else {
            const Json data = co_await readPolicy(*userId);
            current = generation == _generation;
            if (current) {
                const UserAccessPolicy policy = UserAccessPolicy::fromData(*userId, data);
                std::optional<AccessTemplate> bound;
                // A disabled policy resolves to nothing, so its template is not fetched and a
                // failing template read cannot affect it.
                if (policy.enabled() && !policy.templateId().isEmpty()) {
                    const Json templateData = co_await readTemplate(policy.templateId());
                    current = generation == _generation;
                    if (current) {
                        bound = AccessTemplate::fromData(policy.templateId(), templateData);
                        if (bound->isGuest())
                            throw AccessFormatError(QStringLiteral("Guest template cannot be assigned"));
                    }
                }
                if (current) {
                    const EffectiveAccess effective = policy.resolve(bound ? &*bound : nullptr);
                    features = effective.features;
                    prefixes = effective.blePrefixes;
                }
            }
        }
        if (current) {
            // A guest without an id gets a grant without a user, which restoreCache accepts even
            // after a sign-out. A caller passing "guest_default" keeps that id in the grant.
            _apply(CachedAccess(guest && !userId ? std::nullopt : userId, features, prefixes, now()), false);
            co_await _persist();
        }
    } catch (...) {
        // The failure is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the handling below has to suspend.
        failure = std::current_exception();
    }

    // A failure of an overtaken call is dropped, so it cannot wipe the grant that a newer call has
    // set.
    if (failure && generation == _generation) {
        const bool definite = AppwriteException::isDefiniteFailure(failure);
        if (definite) {
            _applyDefaults();
            // After a definite refusal a named user still gets a dated grant, with no features and
            // the default prefix. Storing it replaces the older snapshot, so a later restore
            // cannot bring the refused rights back.
            if (!guest)
                _apply(CachedAccess(userId, {}, defaultPrefixes(), now()), false);
            co_await _persist();
        } else {
            std::exception_ptr recoverFailure;
            // Caught so that _loading is cleared and listeners are told before the failure goes on
            // to the caller; otherwise the state would stay loading.
            try {
                co_await _recover(userId, generation);
            } catch (...) {
                recoverFailure = std::current_exception();
            }
            if (recoverFailure) {
                if (generation == _generation) {
                    _loading = false;
                    _notify();
                }
                std::rethrow_exception(recoverFailure);
            }
        }
        qWarning().noquote() << QStringLiteral("读取授权配置失败: ") + AppwriteException::textOf(failure);
    }
    // An overtaken call leaves _loading alone, because the newer call owns it and will clear it.
    if (generation == _generation) {
        _loading = false;
        _notify();
    }
}

QCoro::Task<void> UserPermissions::signOut()
{
    // Set before reset, whose signal makes listeners read the state, and before _persist, which
    // stores the flag. Storing comes last so that the written document has no grant.
    _signedOut = true;
    reset();
    co_await _persist();
}

void UserPermissions::reset()
{
    // Suspended loads and restores are not interrupted; they find a newer generation when they
    // resume and end without applying their result.
    _nextGeneration();
    _applyDefaults();
    _loading = false;
    _notify();
}

void UserPermissions::dispose()
{
    _nextGeneration();
    _expiryTimer.cancel();
    // Not set back anywhere, so the object stays silent from here on, even if its methods are
    // still called.
    _disposed = true;
}

void UserPermissions::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}
