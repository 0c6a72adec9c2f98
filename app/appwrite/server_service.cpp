/*
 * Signs users in and out against the backend, refreshes the account and its grant, and reports
 * state changes through changed(). Concurrent callers share one run through a flight, a shared
 * future completed with a value or an exception. init leads through isInitialized to the session
 * restore and then to refreshAccess, which restores the cached grant, asks for the account and
 * loads the grant. Two members order the work: _busy keeps new refreshes out during a sign-in or
 * sign-out, and _generation, raised by each refresh, sign-in and sign-out, lets older work see
 * that it was overtaken.
 */
#include "appwrite/server_service.h"

#include <QDebug>
#include <QPointer>

#include "appwrite/appwrite_access_store.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/keychain_session_secret_store.h"
#include "appwrite/user_directory_service.h"
#include "appwrite/user_permissions.h"
#include "core/deployment_settings.h"
#include "core/fire_and_forget.h"
#include "core/required.h"
#include "core/shared_future.h"

// What a flight delivers; when error is set, value has no meaning.
struct ServerServiceOutcome {
    bool value = false;
    std::exception_ptr error;
};

namespace {
using Flight = std::shared_ptr<SharedFuture<ServerServiceOutcome>>;

Flight newFlight() { return std::make_shared<SharedFuture<ServerServiceOutcome>>(); }

// Each waiter gets the same value, or the same exception rethrown in its own coroutine.
QCoro::Task<bool> awaitFlight(Flight flight)
{
    const ServerServiceOutcome outcome = co_await *flight;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.value;
}

QCoro::Task<void> restoreInto(UserPermissions* permissions, Flight flight)
{
    ServerServiceOutcome outcome;
    try {
        co_await permissions->restoreCache();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Completed after a failure too, or the waiters would not resume.
    flight->complete(outcome);
}

// The readers of the grant resolution.
QCoro::Task<Json> readPolicyData(AppwriteAccessStore* store, QString userId)
{
    const AccessRecord record = co_await store->get(AccessCollection::users, userId);
    co_return Json(record.data);
}

QCoro::Task<Json> readTemplateData(AppwriteAccessStore* store, QString templateId)
{
    const AccessRecord record = co_await store->get(AccessCollection::templates, templateId);
    co_return Json(record.data);
}

QCoro::Task<std::optional<Json>> readGuestData(AppwriteAccessStore* store)
{
    const std::optional<Json> data = co_await store->readGuestTemplate();
    co_return data;
}

bool isTextMember(const Json& document, const char* key)
{
    const auto it = document.find(key);
    return it != document.end() && it->is_string();
}

AppwriteException serviceError(int status, const char* message) { return AppwriteException(status, QString::fromLatin1(message)); }
} // namespace

ServerService::ServerService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      _permissions(required(dependencies.permissions, "permissions")),
      _versionCollectionId(dependencies.versionCollectionId),
      _client(std::make_unique<AppwriteClient>(dependencies.client, dependencies.secrets))
{
}

ServerService::~ServerService() = default;

ServerService& ServerService::instance()
{
    // Made once and kept to the end of the process (its network objects must not outlive
    // the application object in a static destructor).
    static ServerService* service = [] {
        const DeploymentSettings& settings = DeploymentSettings::instance();
        auto* secrets = new KeychainSessionSecretStore(QStringLiteral("quorvane"),
                                                       QStringLiteral("session:")
                                                           + settings.text(DeploymentSettings::kBackendProjectId));
        return new ServerService({.client = AppwriteClient::Config::fromDeployment(),
                                  .versionCollectionId = settings.text(DeploymentSettings::kBackendVersionCollectionId),
                                  .permissions = &UserPermissions::instance(),
                                  .secrets = secrets});
    }();
    return *service;
}

AppwriteAccessStore& ServerService::accessStore()
{
    if (!_accessStore)
        _accessStore = std::make_unique<AppwriteAccessStore>(*_client);
    return *_accessStore;
}

void ServerService::_setUser(std::optional<AppwriteAccount> user)
{
    // Accounts are compared by id alone and before the move below: a new name for the same id is
    // stored without a signal, while none to A, or A to B, emits changed().
    const bool same = user.has_value() == _currentUser.has_value() && (!user || user->id == _currentUser->id);
    _currentUser = std::move(user);
    if (!same)
        Q_EMIT changed();
}

void ServerService::_setOnline(bool online, std::exception_ptr cause)
{
    const std::exception_ptr offlineCause = online ? nullptr : cause;
    // Exception pointers are equal only when they refer to the same exception object, so a second
    // failure with the same text still counts as a new cause.
    const bool causeChanged = offlineCause != _offlineCause;
    _offlineCause = offlineCause;
    // The exchange must stay on the left: with causeChanged first, the short circuit would skip
    // storing _online.
    if (std::exchange(_online, online) != online || causeChanged)
        Q_EMIT changed();
}

void ServerService::_setBusy(bool busy)
{
    if (std::exchange(_busy, busy) != busy)
        Q_EMIT changed();
}

// --- initialisation ---------------------------------------------------------------------------

QCoro::Task<void> ServerService::init()
{
    std::exception_ptr failure;
    try {
        co_await isInitialized();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qWarning().noquote() << QStringLiteral("Appwrite 初始化失败: ") + AppwriteException::textOf(failure);
        _setOnline(false, failure);
    }
}

QCoro::Task<bool> ServerService::isInitialized()
{
    // Once online there is nothing to start; while offline, a call made after a finished run
    // begins a new one.
    if (_online)
        co_return true;
    // The flight made here is the one awaited: one that fails before its first wait has
    // finished, and cleared the member, by the time fireAndForget returns.
    Flight flight = _pendingInit;
    if (!flight) {
        flight = newFlight();
        _pendingInit = flight;
        fireAndForget(_runInitialization(flight), "account service initialisation");
    }
    const bool online = co_await awaitFlight(flight);
    co_return online;
}

QCoro::Task<void> ServerService::_runInitialization(Flight flight)
{
    ServerServiceOutcome outcome;
    try {
        // Comes first, because the account request below depends on the restored session.
        co_await _client->restoreSession();
        // The version and the account at the same time; the version read never fails.
        QCoro::Task<bool> version = _readLatestVersion();
        // Both tasks begin running when they are created, so the two waits below only collect
        // them.
        QCoro::Task<void> refresh = refreshAccess();
        co_await std::move(version);
        co_await std::move(refresh);
        // An unreachable backend need not throw here: refreshAccess can end normally with _online
        // false, and waiters then get false instead of an exception.
        outcome.value = _online;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Cleared before the flight completes, so a waiter that asks again starts a new run instead of
    // joining the finished one.
    if (_pendingInit == flight)
        _pendingInit.reset();
    flight->complete(outcome);
}

QCoro::Task<bool> ServerService::_readLatestVersion()
{
    try {
        // Descending order with a limit of one fetches just the document with the highest build
        // number.
        QList<AppwriteQuery> queries{AppwriteQuery::orderDesc(QStringLiteral("build_number")), AppwriteQuery::limit(1)};
        const Json documents = co_await _client->listDocuments(_versionCollectionId, queries);
        if (documents.empty())
            co_return false;
        const Json& d = documents.front();
        const auto build = d.find("build_number");
        bool complete = isTextMember(d, "version") && isTextMember(d, "info") && build != d.end()
            && build->is_number_integer();
        // The links are not stored, but a document that lacks one counts as incomplete and leaves
        // _lastVersion as it was.
        for (const char* url : {"url_ios", "url_mac", "url_apk", "url_google_play", "url_linux", "url_windows"})
            complete = complete && isTextMember(d, url);
        if (!complete)
            co_return false;
        _lastVersion = VersionApp{fromStd(d["version"].get<std::string>()), build->get<qint64>(),
                                  fromStd(d["info"].get<std::string>())};
        co_return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Latest application version not read:" << e.what();
        co_return false;
    }
}

// --- refresh ---------------------------------------------------------------------------------

QCoro::Task<void> ServerService::refreshAccess()
{
    // A sign-in or sign-out loads the grant itself, so a refresh asked for meanwhile returns
    // without doing anything.
    if (_busy)
        co_return;
    // The flight stays in the member after it completes, so the cache is restored once and later
    // calls pass straight through.
    Flight restore = _cacheRestore;
    if (!restore) {
        restore = newFlight();
        _cacheRestore = restore;
        fireAndForget(restoreInto(&_permissions, restore), "grant cache restore");
    }
    // Awaited directly and not through awaitFlight: a failed restore is ignored, and the refresh
    // goes on to ask the backend.
    co_await *restore;
    // Checked again because a sign-in or sign-out may have begun during the wait.
    if (_busy)
        co_return;
    // Callers that arrive while a refresh runs join it and share its result or exception.
    Flight running = _pendingRefresh;
    if (!running) {
        running = newFlight();
        _pendingRefresh = running;
        fireAndForget(_runRefresh(running), "account refresh");
    }
    co_await awaitFlight(running);
}

QCoro::Task<void> ServerService::_runRefresh(Flight flight)
{
    ServerServiceOutcome outcome;
    try {
        co_await _accountRefresh();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    if (_pendingRefresh == flight)
        _pendingRefresh.reset();
    flight->complete(outcome);
}

QCoro::Task<void> ServerService::_accountRefresh()
{
    // Claims the newest generation; after a wait, a different value means that newer work owns the
    // state and this run must not write to it.
    const quint64 generation = ++_generation;
    std::optional<AppwriteAccount> account;
    std::exception_ptr failure;
    try {
        account = co_await _client->getAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation != _generation)
        co_return;
    if (failure) {
        if (AppwriteException::isDefiniteFailure(failure)) {
            // No valid session: signed out here too, and the guest grant is loaded.
            co_await _permissions.signOut();
            // signOut waited as well, so a sign-in may have taken over since the last check.
            if (generation != _generation)
                co_return;
            _setUser(std::nullopt);
        } else {
            // The backend gave no definite answer, so the user is kept and works on with the
            // cached grant. This path returns normally; callers learn of it from _online.
            _setOnline(false, failure);
            const std::optional<QString> userId = _currentUser ? std::optional(_currentUser->id) : std::nullopt;
            co_await _permissions.restoreCache(userId);
            qWarning().noquote() << QStringLiteral("获取 Appwrite 账号失败: ") + AppwriteException::textOf(failure);
            co_return;
        }
    } else {
        // A session that survived a local sign-out is not taken up again.
        _setUser(_permissions.signedOut() ? std::nullopt : account);
    }
    // _setUser emits changed(), and a directly connected receiver may already have started a
    // sign-in or sign-out.
    if (generation != _generation)
        co_return;
    // Also reached after a definite refusal: the backend did answer, so the service is online
    // without a user.
    _setOnline(true);
    _startDirectorySync(generation);
    co_await _loadGrant();
}

QCoro::Task<void> ServerService::_loadGrant()
{
    AppwriteAccessStore* store = &accessStore();
    // Without a current user the id is none, which asks for the guest grant.
    const std::optional<QString> userId = _currentUser ? std::optional(_currentUser->id) : std::nullopt;
    // The lambdas are plain functions that start a coroutine with the store and id as parameters.
    // Those live in the coroutine's own frame, so a read in progress does not depend on the lambda
    // object.
    auto readPolicy = [store](QString id) { return readPolicyData(store, std::move(id)); };
    auto readGuest = [store] { return readGuestData(store); };
    auto readTemplate = [store](QString id) { return readTemplateData(store, std::move(id)); };
    co_await _permissions.loadAccess(std::move(readPolicy), std::move(readGuest), std::move(readTemplate), userId);
}

// --- sign-in and sign-out --------------------------------------------------------------------------

QCoro::Task<void> ServerService::loginEmail(QString email, QString password)
{
    _setBusy(true);
    // Makes a refresh already under way stop at its next generation check, so it cannot put the
    // old account back.
    ++_generation;
    std::exception_ptr failure;
    try {
        // The previous grant goes first, so a failed sign-in does not leave it in force.
        co_await _permissions.signOut();
        std::exception_ptr deleteFailure;
        try {
            co_await _client->deleteSession(QStringLiteral("current"));
        } catch (...) {
            deleteFailure = std::current_exception();
        }
        if (deleteFailure) {
            try {
                std::rethrow_exception(deleteFailure);
            } catch (const AppwriteException& e) {
                // 401 and 404 mean that there was no session to delete. Another status, such as
                // 500, or another type of exception goes to the outer catch and ends the sign-in
                // before a new session is made.
                if (e.status() != 401 && e.status() != 404)
                    throw;
            }
        }
        co_await _client->createEmailPasswordSession(email, password);
        const AppwriteAccount account = co_await _client->getAccount();
        _setUser(account);
        _setOnline(true);
        co_await _loadGrant();
        _startDirectorySync(_generation);
    } catch (...) {
        // Only stored here, because co_await is not allowed inside a catch handler and the guest
        // grant must still be loaded.
        failure = std::current_exception();
    }
    password.fill(QChar(0));
    if (!failure) {
        _setBusy(false);
        co_return;
    }
    // A failed sign-in ends as the guest, even if the session was made and a later step failed.
    _setUser(std::nullopt);
    std::exception_ptr guestFailure;
    try {
        co_await _loadGrant();
    } catch (...) {
        guestFailure = std::current_exception();
    }
    // Released only after the guest grant has been tried, so no refresh starts in between.
    _setBusy(false);
    // When both fail, the caller gets the guest failure and not the one from the sign-in.
    std::rethrow_exception(guestFailure ? guestFailure : failure);
}

QCoro::Task<void> ServerService::logout()
{
    _setBusy(true);
    ++_generation;
    std::exception_ptr failure;
    try {
        // The grant goes and the signed-out state is stored before the backend is asked.
        co_await _permissions.signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the signed-out state could not be set, the user stays and the caller gets the exception;
    // the backend is not asked.
    if (failure) {
        _setBusy(false);
        std::rethrow_exception(failure);
    }
    _setUser(std::nullopt);
    // Offline, the backend session is left alone; _accountRefresh later ignores it as long as the
    // permissions say signed out.
    if (_online) {
        std::exception_ptr serverFailure;
        try {
            co_await _client->deleteSession(QStringLiteral("current"));
            // The user is already cleared, so this loads the guest grant.
            co_await _loadGrant();
        } catch (...) {
            serverFailure = std::current_exception();
        }
        // The local sign-out stands whatever the backend did: the failure turns the service
        // offline and is logged, not thrown.
        if (serverFailure) {
            _setOnline(false, serverFailure);
            qWarning().noquote() << QStringLiteral("已本地退出，服务器会话暂未删除: ")
                    + AppwriteException::textOf(serverFailure);
        }
    }
    _setBusy(false);
}

// --- management and tokens -----------------------------------------------------------------------

QCoro::Task<QString> ServerService::confirmManagementAccess()
{
    // While busy, refreshAccess would return at once and the checks below would judge old state.
    if (_busy)
        throw serviceError(401, "Management unavailable");
    co_await refreshAccess();
    if (_online && !_permissions.fromCache()) {
        if (_currentUser && _permissions.allows(AppFeature::accessManage))
            co_return QString(_currentUser->id);
        throw serviceError(403, "Online management permission required");
    }
    throw serviceError(503, "Online connection required");
}

QCoro::Task<QString> ServerService::createCloudConfigJwt()
{
    // The generation and a copy of the user id are taken before the wait. If either has changed
    // afterwards, the token may belong to another account and is dropped; a refresh begun
    // meanwhile also raises the generation.
    const quint64 generation = _generation;
    if (_busy || !_permissions.userId() || _permissions.signedOut())
        throw serviceError(401, "Signed-in account required");
    const QString userId = *_permissions.userId();
    const QString jwt = co_await _client->createJwt();
    if (generation == _generation && _permissions.userId() == userId && !_permissions.signedOut())
        co_return jwt;
    throw serviceError(401, "Account changed");
}

// --- user directory ----------------------------------------------------------------------------

void ServerService::_startDirectorySync(quint64 generation)
{
    if (!_currentUser || _permissions.signedOut())
        return;
    const QString id = _currentUser->id;
    // One sync per user at a time; a further start for the same id is dropped, not queued.
    if (_directorySyncs.count(id))
        return;
    // Marked before the start, because a sync that finishes without waiting erases the mark before
    // fireAndForget returns.
    _directorySyncs[id] = true;
    fireAndForget(_directorySync(generation, id, _currentUser->name), "directory sync");
}

QCoro::Task<void> ServerService::_directorySync(quint64 generation, QString userId, QString name)
{
    if (!_directory)
        _directory = std::make_unique<UserDirectoryService>(accessStore(), [] { return AppwriteClient::uniqueId(); });
    // The pointer turns null when the service is destroyed, so the callback and the code after the
    // wait can test it before touching members.
    QPointer<ServerService> self(this);
    // Handed to synchronize so that it can ask whether this user and generation still hold.
    auto stillCurrent = [self, generation, userId] {
        return self && self->_generation == generation && self->_currentUser && self->_currentUser->id == userId
            && !self->_permissions.signedOut();
    };
    std::exception_ptr failure;
    try {
        co_await _directory->synchronize(stillCurrent, name, userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        qWarning().noquote() << QStringLiteral("同步用户目录失败: ") + AppwriteException::textOf(failure);
    // Erased after success and failure alike, so a later refresh or sign-in can sync this user
    // again.
    _directorySyncs.erase(userId);
}
