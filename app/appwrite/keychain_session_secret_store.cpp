#include "appwrite/keychain_session_secret_store.h"

#include <QDebug>
#include <QObject>
#include <qt6keychain/keychain.h>
#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "core/async_one_shot.h"

namespace {
struct JobResult {
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Runs one keychain job and waits for it within the limit; the job deletes itself.
QCoro::Task<std::optional<JobResult>> runJob(QKeychain::Job* job, Millis limit, bool readsText)
{
    AsyncOneShot<JobResult> shot;
    QObject context;
    QObject::connect(job, &QKeychain::Job::finished, &context, [shot, readsText](QKeychain::Job* finished) mutable {
        JobResult result;
        result.error = finished->error();
        if (readsText && result.error == QKeychain::NoError)
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                result.text = reader->textData();
        shot.resolve(result);
    });
    job->setAutoDelete(true);
    job->start();
    const std::optional<JobResult> result = co_await shot.wait(limit);
    co_return result;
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

// Runs the job unless the run has no keychain; no answer within the limit ends the keychain.
QCoro::Task<std::optional<JobResult>> runKeychainJob(QKeychain::Job* job, Millis limit, bool readsText)
{
    if (keychainGone()) {
        delete job;
        co_return std::nullopt;
    }
    const std::optional<JobResult> result = co_await runJob(job, limit, readsText);
    if (!result || result->error == QKeychain::NoBackendAvailable)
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
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setInsecureFallback(false);
    job->setKey(_account);
    const std::optional<JobResult> result = co_await runKeychainJob(job, _limit, true);
    _keychainAvailable = result && result->error != QKeychain::NoBackendAvailable
        && result->error != QKeychain::AccessDenied && result->error != QKeychain::OtherError;
    if (!result || result->error != QKeychain::NoError || result->text.isEmpty())
        co_return std::nullopt;
    _memory = result->text;
    co_return QString(*_memory);
}

QCoro::Task<void> KeychainSessionSecretStore::write(QString secret)
{
    _memory = secret;
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setInsecureFallback(false);
    job->setKey(_account);
    job->setTextData(secret);
    const std::optional<JobResult> result = co_await runKeychainJob(job, _limit, false);
    _keychainAvailable = result && result->error == QKeychain::NoError;
    if (!_keychainAvailable)
        qInfo().noquote() << "No keychain answered; the sign-in is kept for this run only";
}

QCoro::Task<void> KeychainSessionSecretStore::clear()
{
    _memory.reset();
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setInsecureFallback(false);
    job->setKey(_account);
    const std::optional<JobResult> result = co_await runKeychainJob(job, _limit, false);
    _keychainAvailable = result && (result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound);
}
