#pragma once
// The telemetry service that the device model feeds. The five device-model calls return
// at once, never throw, and do nothing while collection is off (the two invalidations
// always clear their state).
// (The buffer, the gateway upload and the consent switch are filled in with telemetry.)
#include <QObject>
#include <QString>

#include "core/json.h"

class DynamicData;
class BatteryInfo;

class ThingsBoardService : public QObject {
    Q_OBJECT
public:
    static ThingsBoardService& instance();

    void recordDynamicData(const DynamicData& data, const QString& communicationType);
    void observeBatteryInfo(const BatteryInfo& info);
    void invalidateDeviceRegistration();
    void endDeviceSession();
    // log: {"requestId", "parameters", "result", "status", "failure"?}
    void saveOperationLog(const QString& communicationType, const Json& log, const QString& operation);
};
