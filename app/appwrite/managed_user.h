#pragma once
// One user as the administrators see it: the id, the directory name (empty without a
// directory entry) and the stored policy (none without a policy record).
#include <optional>

#include <QString>

#include "appwrite/user_access_policy.h"

struct ManagedUser {
    QString id;
    QString name;
    std::optional<UserAccessPolicy> policy;
};
