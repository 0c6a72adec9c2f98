#pragma once
// A keychain in memory that outlives the client and service objects of one test, so a
// "restart" (new objects) finds the secret an earlier sign-in stored.
#include <optional>

#include "appwrite/session_secret_store.h"

class MemorySessionSecretStore final : public SessionSecretStore {
public:
    std::optional<QString> secret;
    int writes = 0;

    QCoro::Task<std::optional<QString>> read() override { co_return secret; }
    QCoro::Task<void> write(QString value) override
    {
        secret = value;
        ++writes;
        co_return;
    }
    QCoro::Task<void> clear() override
    {
        secret.reset();
        co_return;
    }
};
