#pragma once
// A telemetry sink for device models in tests that are not about telemetry; it keeps only
// the operation names of the finished operations, in order.
#include <vector>

#include "model/bms_model/bms_model_telemetry.h"

class NullBmsModelTelemetry final : public BmsModelTelemetry {
public:
    int sessionsEnded = 0;
    std::vector<QString> operations;
    void recordDynamicData(const DynamicData&, const QString&) override {}
    void observeBatteryInfo(const BatteryInfo&) override {}
    void invalidateDeviceRegistration() override {}
    void endDeviceSession() override { ++sessionsEnded; }
    void saveOperationLog(const QString&, const Json&, const QString& operation) override
    {
        operations.push_back(operation);
    }
};
