#include "model/bms_model/task/battery_info_write_field.h"

QString batteryInfoWriteFieldName(BatteryInfoWriteField field)
{
    switch (field) {
    case BatteryInfoWriteField::manufacturer: return QStringLiteral("manufacturer");
    case BatteryInfoWriteField::batteryModel: return QStringLiteral("batteryModel");
    case BatteryInfoWriteField::productionTime: return QStringLiteral("productionTime");
    case BatteryInfoWriteField::bmsModel: return QStringLiteral("bmsModel");
    case BatteryInfoWriteField::productionLotNumber: return QStringLiteral("productionLotNumber");
    case BatteryInfoWriteField::batterySerial: return QStringLiteral("batterySerial");
    }
    return {};
}
