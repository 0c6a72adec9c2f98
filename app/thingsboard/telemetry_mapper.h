#pragma once
// The telemetry objects the gateway receives: one per live-data sample (46 keys) and one
// per operation record (a single key "operation" holding a JSON text).
#include <optional>

#include <QString>

#include "core/json.h"

class DynamicData;

class TelemetryMapper {
public:
    static Json dynamicData(const DynamicData& data, const QString& communicationType);
    static Json operation(const QString& communicationType, const Json& log, const QString& eventId,
                          const QString& operation, const std::optional<Json>& user);
};
