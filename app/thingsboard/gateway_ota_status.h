#pragma once
// The gateway's answer to a firmware check.
#include <optional>

#include <QDateTime>
#include <QString>

struct GatewayOtaStatus {
    bool available = false;
    std::optional<QString> version;
    std::optional<QString> ticket;
    std::optional<QDateTime> expiresAt; // UTC

    static GatewayOtaStatus notAvailable() { return {}; }
};
