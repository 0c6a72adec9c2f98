#include "appwrite/keychain_session_secret_store.h"

#include <QDebug>
#include <QObject>
#include <qt6keychain/keychain.h>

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
    const std::optional<JobResult> result = co_await runJob(job, _limit, true);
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
    const std::optional<JobResult> result = co_await runJob(job, _limit, false);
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
    const std::optional<JobResult> result = co_await runJob(job, _limit, false);
    _keychainAvailable = result && (result->error == QKeychain::NoError || result->error == QKeychain::EntryNotFound);
}
