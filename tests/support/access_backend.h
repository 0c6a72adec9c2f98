#pragma once
// The access records of a small organisation on the loopback backend: two administrators,
// ordinary users bound to templates or holding individual permissions, a user known only
// from the directory, the guest configuration and an administrator template.
#include <map>

#include "support/loopback_backend_server.h"

namespace access_backend {
inline const QString kAdminEmail = QStringLiteral("root@example.com");
inline const QString kAdminPassword = QStringLiteral("root-pass");
inline const QString kSecondAdminEmail = QStringLiteral("deputy@example.com");
inline const QString kSecondAdminPassword = QStringLiteral("deputy-pass");

inline Json strings(std::initializer_list<const char*> items)
{
    Json a = Json::array();
    for (const char* i : items)
        a.push_back(i);
    return a;
}

inline void directoryEntry(LoopbackBackendServer& backend, const QString& userId, const char* name)
{
    backend.putDocument("user_directory", QStringLiteral("dir-") + userId,
                        Json{{"user_id", toStd(userId)}, {"name", name}},
                        {QStringLiteral("read(\"user:%1\")").arg(userId), QStringLiteral("update(\"user:%1\")").arg(userId)});
}

inline void seed(LoopbackBackendServer& backend)
{
    backend.addUser("admin", kAdminEmail, kAdminPassword, "Root");
    backend.addUser("deputy", kSecondAdminEmail, kSecondAdminPassword, "Deputy");
    backend.addUser("u1", "ann@example.com", "ann-pass-1", "Ann");
    backend.putDocument("access_templates", "service",
                        Json{{"name", "Service"}, {"allow_features", strings({"config.read", "logs.read"})},
                             {"ble_prefixes", strings({"QV"})}});
    backend.putDocument("access_templates", "factory",
                        Json{{"name", "Factory"}, {"allow_features", strings({"config.write"})},
                             {"ble_prefixes", strings({"FX"})}});
    backend.putDocument("access_templates", "admins",
                        Json{{"name", "Admins"}, {"allow_features", strings({"access.manage", "config.read"})},
                             {"ble_prefixes", strings({"ZWB"})}});
    backend.putDocument("access_templates", "spare",
                        Json{{"name", "Spare"}, {"allow_features", strings({"charts.read"})}, {"ble_prefixes", strings({})}});
    backend.putDocument("access_templates", "guest_default",
                        Json{{"allow_features", strings({"charts.read"})}, {"ble_prefixes", strings({"ZWB"})}});
    backend.putDocument("access_templates", "guest2", Json{{"name", " guest_default "}, {"allow_features", 7}});
    backend.putDocument("user_access", "admin", Json{{"feature_additions", strings({"access.manage"})}});
    backend.putDocument("user_access", "deputy", Json{{"template_id", "admins"}});
    backend.putDocument("user_access", "u1", Json{{"template_id", "service"}, {"enabled", true}});
    backend.putDocument("user_access", "u2", Json{{"feature_additions", strings({"script.read"})}});
    backend.putDocument("user_access", "u4", Json{{"template_id", "factory"}, {"enabled", false}});
    backend.putDocument("user_access", "u5", Json{{"template_id", "gone"}});
    backend.putDocument("user_access", "guest_default", Json{{"template_id", "guest_default"}});
    directoryEntry(backend, QStringLiteral("u1"), "Ann");
    directoryEntry(backend, QStringLiteral("u3"), "Cleo");
    directoryEntry(backend, QStringLiteral("guest_default"), "Guest");
    // Only the administrators may write the access collections.
    backend.restrictWrites("access_templates", {QStringLiteral("admin"), QStringLiteral("deputy")});
    backend.restrictWrites("user_access", {QStringLiteral("admin"), QStringLiteral("deputy")});
}

// The two access collections as stored, to show that a refused write changed nothing.
inline std::map<QString, std::vector<Json>> accessDocuments(const LoopbackBackendServer& backend)
{
    return {{"access_templates", backend.documents("access_templates")}, {"user_access", backend.documents("user_access")}};
}
} // namespace access_backend
