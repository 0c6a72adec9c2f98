#include "appwrite/keychain_session_secret_store.h"

#include <QDebug>
#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "appwrite/keychain_job_entry.h"
#include "core/async_one_shot.h"
#include "tools/app_library_path.h"

namespace {
// The library's entry point, or none when it could not be loaded (said once); resolved at
// the first job, and the library stays loaded.
KeychainJobStarter jobStarter()
{
    static const KeychainJobStarter starter = [] {
        QString why;
        const auto entry = AppLibraryPath::entry<KeychainJobStarter>(QStringLiteral("keychain.so"), kKeychainJobStarterName, why);
        if (!entry)
            qWarning().noquote() << "The keychain library could not be loaded:" << why;
        return entry;
    }();
    return starter;
}

// Whether this run has a keychain at all. On Linux the keychains are services of the session
// bus: without the bus, or with none of their names owned or activatable there, a job would
// only wait out its limit. Asked once per run, with a short limit of its own; a job that
// later goes unanswered also ends the keychain for the run.
bool& keychainGone()
{
    static bool gone = [] {
#ifdef Q_OS_LINUX
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return true;
        QStringList names;
        for (const char* method : {"ListNames", "ListActivatableNames"}) {
            const QDBusMessage reply = bus.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method)),
                QDBus::Block, 1000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                names << reply.arguments().constFirst().toStringList();
        }
        for (const QString& name : names)
            if (name == QLatin1String("org.freedesktop.secrets") || name.startsWith(QLatin1String("org.kde.kwalletd")))
                return false;
        return true;
#else
        return false;
#endif
    }();
    return gone;
}

// Runs one job and waits for it within the limit (a later answer is dropped), unless the run
// has no keychain; no answer within the limit ends the keychain, and so does a library that
// cannot be loaded.
QCoro::Task<std::optional<KeychainJobResult>> runKeychainJob(KeychainJobKind kind, QString service, QString key,
                                                             QString text, Millis limit)
{
    if (keychainGone())
        co_return std::nullopt;
    const KeychainJobStarter start = jobStarter();
    if (!start) {
        keychainGone() = true;
        co_return std::nullopt;
    }
    AsyncOneShot<KeychainJobResult> shot;
    start(kind, service, key, text, [shot](KeychainJobResult answer) mutable { shot.resolve(std::move(answer)); });
    const std::optional<KeychainJobResult> result = co_await shot.wait(limit);
    if (!result || result->error == KeychainJobError::noBackendAvailable)
        keychainGone() = true;
    co_return result;
}
} // namespace

KeychainSessionSecretStore::KeychainSessionSecretStore(QString service, QString account, Millis limit)
    : _service(std::move(service)), _account(std::move(account)), _limit(limit)
{
}

QCoro::Task<std::optional<QString>> KeychainSessionSecretStore::read()
{
    if (_memory)
        co_return QString(*_memory);
    const std::optional<KeychainJobResult> result =
        co_await runKeychainJob(KeychainJobKind::read, _service, _account, QString(), _limit);
    _keychainAvailable = result && result->error != KeychainJobError::noBackendAvailable &&
        result->error != KeychainJobError::accessDenied && result->error != KeychainJobError::other;
    if (!result || result->error != KeychainJobError::none || result->text.isEmpty())
        co_return std::nullopt;
    _memory = result->text;
    co_return QString(*_memory);
}

QCoro::Task<void> KeychainSessionSecretStore::write(QString secret)
{
    _memory = secret;
    const std::optional<KeychainJobResult> result =
        co_await runKeychainJob(KeychainJobKind::write, _service, _account, secret, _limit);
    _keychainAvailable = result && result->error == KeychainJobError::none;
    if (!_keychainAvailable)
        qInfo().noquote() << "No keychain answered; the sign-in is kept for this run only";
}

QCoro::Task<void> KeychainSessionSecretStore::clear()
{
    _memory.reset();
    const std::optional<KeychainJobResult> result =
        co_await runKeychainJob(KeychainJobKind::remove, _service, _account, QString(), _limit);
    _keychainAvailable = result &&
        (result->error == KeychainJobError::none || result->error == KeychainJobError::entryNotFound);
}
