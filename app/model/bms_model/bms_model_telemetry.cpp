/*
 * Passes each telemetry call of the device model on unchanged to the ThingsBoardService singleton,
 * which is looked up anew in every call, so that creating the forwarder does not yet touch the
 * service.
 */
#include "model/bms_model/bms_model_telemetry.h"

#include "thingsboard/things_board_service.h"

namespace {
class ThingsBoardTelemetry final : public BmsModelTelemetry {
public:
    void recordDynamicData(const DynamicData& data, const QString& type) override
    {
        ThingsBoardService::instance().recordDynamicData(data, type);
    }
    void observeBatteryInfo(const BatteryInfo& info) override { ThingsBoardService::instance().observeBatteryInfo(info); }
    void invalidateDeviceRegistration() override { ThingsBoardService::instance().invalidateDeviceRegistration(); }
    void endDeviceSession() override { ThingsBoardService::instance().endDeviceSession(); }
    void saveOperationLog(const QString& type, const Json& record, const QString& operation) override
    {
        ThingsBoardService::instance().saveOperationLog(type, record, operation);
    }
};
} // namespace

BmsModelTelemetry& BmsModelTelemetry::thingsBoard()
{
    // Built at the first call and shared by all later callers; it has no data members, so sharing
    // it needs no care.
    static ThingsBoardTelemetry telemetry;
    return telemetry;
}
