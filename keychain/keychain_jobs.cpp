/*
 * Runs one read, write or delete on the system keychain and reports the outcome through a
 * callback. The exported function builds the job, sets it up, starts it and returns; the callback
 * runs later, from the job's finished signal. Library errors are translated to the caller's own
 * enum on the way out, so no QtKeychain type crosses the interface.
 */
#include <type_traits>

#include <qt6keychain/keychain.h>

#include "appwrite/keychain_job_entry.h"

namespace {
KeychainJobError errorOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return KeychainJobError::none;
    case QKeychain::EntryNotFound:
        return KeychainJobError::entryNotFound;
    case QKeychain::CouldNotDeleteEntry:
        return KeychainJobError::couldNotDeleteEntry;
    case QKeychain::AccessDeniedByUser:
        return KeychainJobError::accessDeniedByUser;
    case QKeychain::AccessDenied:
        return KeychainJobError::accessDenied;
    case QKeychain::NoBackendAvailable:
        return KeychainJobError::noBackendAvailable;
    case QKeychain::NotImplemented:
        return KeychainJobError::notImplemented;
    case QKeychain::OtherError:
        break;
    }
    // Reached by OtherError and by any value the switch does not list, so an unfamiliar error is
    // never taken for success.
    return KeychainJobError::other;
}

QKeychain::Job* jobFor(KeychainJobKind kind, const QString& service, const QString& text)
{
    switch (kind) {
    case KeychainJobKind::read:
        return new QKeychain::ReadPasswordJob(service);
    case KeychainJobKind::write: {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setTextData(text);
        return job;
    }
    case KeychainJobKind::remove:
        break;
    }
    return new QKeychain::DeletePasswordJob(service);
}
} // namespace

extern "C" Q_DECL_EXPORT void quorvaneStartKeychainJob(KeychainJobKind kind, const QString& service, const QString& key,
                                                      const QString& text, std::function<void(KeychainJobResult)> done)
{
    // Breaks the build if this signature drifts from the pointer type declared in the shared
    // header.
    static_assert(std::is_same_v<decltype(&quorvaneStartKeychainJob), KeychainJobStarter>);
    QKeychain::Job* job = jobFor(kind, service, text);
    // Without a secure store the job fails instead of keeping the secret in plain text.
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setAutoDelete(true); // it goes once it has finished
    QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job* finished) {
        KeychainJobResult result;
        result.error = errorOf(finished->error());
        // The cast succeeds for a read job only; writes, deletes and failures leave the text
        // empty.
        if (result.error == KeychainJobError::none)
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                result.text = reader->textData();
        done(result);
    });
    job->start();
}
