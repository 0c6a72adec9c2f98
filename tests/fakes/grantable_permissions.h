#pragma once
// User permissions whose grant a test sets directly, as a sign-in would.
#include "appwrite/user_permissions.h"
#include "core/clock.h"

class GrantablePermissions final : public UserPermissions {
public:
    void grant(const QStringList& features, std::optional<QString> user = std::nullopt,
               QStringList prefixes = {QStringLiteral("ZWB")})
    {
        _apply(CachedAccess(std::move(user), features, std::move(prefixes), Clock::instance().nowUtc()), false);
        _notify();
    }
};
