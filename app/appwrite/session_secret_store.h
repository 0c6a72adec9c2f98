#pragma once
// Where the account backend's session secret survives a restart. The secret is never
// written anywhere in the clear: the operating system's keychain keeps it, and where no
// keychain answers it stays in memory only (the user signs in again after a restart).
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class SessionSecretStore {
public:
    virtual ~SessionSecretStore() = default;

    // The stored secret, or none (also when the keychain cannot be asked).
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Keeps the secret; never fails (a keychain that refuses leaves it in memory).
    virtual QCoro::Task<void> write(QString secret) = 0;
    // Forgets the secret everywhere it was kept; never fails.
    virtual QCoro::Task<void> clear() = 0;
    // Whether a secret is kept in memory only (no keychain took it): a restart forgets it.
    virtual bool keptForThisRunOnly() const { return false; }
};
