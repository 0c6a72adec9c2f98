#pragma once
// The application's one connection to the account backend: sign-in and sign-out, the
// signed-in account, whether the backend answers (online), the grant refresh, the latest
// published application version, the user's directory entry, the administrators'
// management check and short-lived tokens for the cloud configuration service.
// Everything runs on the UI loop; a generation counter drops overtaken results.
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "appwrite/appwrite_client.h"
#include "appwrite/version_app.h"

class AppwriteAccessStore;
class SessionSecretStore;
class UserDirectoryService;
class UserPermissions;
template<typename T>
class SharedFuture;
struct ServerServiceOutcome;

class ServerService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppwriteClient::Config client;
        QString versionCollectionId;
        UserPermissions* permissions = nullptr;   // required
        SessionSecretStore* secrets = nullptr;    // memory only when null
    };

    explicit ServerService(Dependencies dependencies, QObject* parent = nullptr);
    ~ServerService() override;
    // The process-wide service: deployment settings, the keychain for the session.
    static ServerService& instance();

    // First contact at start-up; never fails (a failure is logged and leaves it offline).
    QCoro::Task<void> init();
    // True at once when online; otherwise runs or joins the initialisation.
    QCoro::Task<bool> isInitialized();
    std::optional<VersionApp> getLastVersionInfo() const { return _lastVersion; }
    // Re-reads the account and the grant; one at a time, nothing while signing in or out.
    QCoro::Task<void> refreshAccess();
    // Fails with the backend's failure; the guest grant is loaded then.
    QCoro::Task<void> loginEmail(QString email, QString password);
    // Signs out locally first; fails only when that fails.
    QCoro::Task<void> logout();
    // The signed-in administrator's id, confirmed online.
    QCoro::Task<QString> confirmManagementAccess();
    QCoro::Task<QString> createCloudConfigJwt();

    bool online() const { return _online; }
    // Why the account service was last found unreachable (none while online, or when no
    // call failed).
    std::exception_ptr offlineCause() const { return _offlineCause; }
    // False when the deployment's account service address is refused: no call can be made.
    bool endpointAllowed() const { return _client->endpointAllowed(); }
    bool busy() const { return _busy; }
    const std::optional<AppwriteAccount>& currentUser() const { return _currentUser; }
    AppwriteClient& client() { return *_client; }
    AppwriteAccessStore& accessStore();
    UserPermissions& permissions() const { return _permissions; }

    // The directory syncs still running (tests wait for them).
    std::size_t runningDirectorySyncs() const { return _directorySyncs.size(); }

Q_SIGNALS:
    // The account, online or busy changed.
    void changed();

private:
    using Outcome = ServerServiceOutcome;
    QCoro::Task<bool> _readLatestVersion();
    QCoro::Task<void> _runInitialization(std::shared_ptr<SharedFuture<Outcome>> flight);
    QCoro::Task<void> _runRefresh(std::shared_ptr<SharedFuture<Outcome>> flight);
    QCoro::Task<void> _accountRefresh();
    QCoro::Task<void> _loadGrant();
    void _startDirectorySync(quint64 generation);
    QCoro::Task<void> _directorySync(quint64 generation, QString userId, QString name);
    void _setUser(std::optional<AppwriteAccount> user);
    void _setOnline(bool online, std::exception_ptr cause = nullptr);
    void _setBusy(bool busy);

    UserPermissions& _permissions;
    QString _versionCollectionId;
    std::unique_ptr<AppwriteClient> _client;
    std::unique_ptr<AppwriteAccessStore> _accessStore;
    std::unique_ptr<UserDirectoryService> _directory;
    bool _online = false;
    std::exception_ptr _offlineCause;
    bool _busy = false;
    quint64 _generation = 0;
    std::optional<AppwriteAccount> _currentUser;
    std::optional<VersionApp> _lastVersion;
    std::shared_ptr<SharedFuture<Outcome>> _pendingInit;
    std::shared_ptr<SharedFuture<Outcome>> _pendingRefresh;
    std::shared_ptr<SharedFuture<Outcome>> _cacheRestore;
    std::map<QString, bool> _directorySyncs;
};
