#pragma once
// The session secret in the operating system's keychain (one entry per backend project),
// with a copy in memory. When the keychain does not answer within a few seconds or
// refuses, the memory copy is all there is.
#include <optional>

#include <QString>

#include "appwrite/session_secret_store.h"
#include "core/clock.h"

class KeychainSessionSecretStore final : public SessionSecretStore {
public:
    // service: the keychain service name; account: the entry's key (the project id).
    KeychainSessionSecretStore(QString service, QString account, Millis limit = Millis(5000));

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString secret) override;
    QCoro::Task<void> clear() override;

    // Whether the keychain answered the last request.
    bool keychainAvailable() const { return _keychainAvailable; }
    bool keptForThisRunOnly() const override { return _memory && !_keychainAvailable; }

private:
    QString _service;
    QString _account;
    Millis _limit;
    std::optional<QString> _memory;
    bool _keychainAvailable = false;
};
