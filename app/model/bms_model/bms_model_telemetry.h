#pragma once
// What the device model tells the telemetry service. Production forwards to
// ThingsBoardService; tests put a recorder in its place.
#include <QString>

#include "core/json.h"

class BatteryInfo;
class DynamicData;

class BmsModelTelemetry {
public:
    virtual ~BmsModelTelemetry() = default;
    virtual void recordDynamicData(const DynamicData& data, const QString& communicationType) = 0;
    virtual void observeBatteryInfo(const BatteryInfo& info) = 0;
    virtual void invalidateDeviceRegistration() = 0;
    virtual void endDeviceSession() = 0;
    virtual void saveOperationLog(const QString& communicationType, const Json& record, const QString& operation) = 0;

    // The process's telemetry service.
    static BmsModelTelemetry& thingsBoard();
};
