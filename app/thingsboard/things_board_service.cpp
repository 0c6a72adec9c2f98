#include "thingsboard/things_board_service.h"

ThingsBoardService& ThingsBoardService::instance()
{
    static ThingsBoardService service;
    return service;
}

void ThingsBoardService::recordDynamicData(const DynamicData&, const QString&) {}
void ThingsBoardService::observeBatteryInfo(const BatteryInfo&) {}
void ThingsBoardService::invalidateDeviceRegistration() {}
void ThingsBoardService::endDeviceSession() {}
void ThingsBoardService::saveOperationLog(const QString&, const Json&, const QString&) {}
