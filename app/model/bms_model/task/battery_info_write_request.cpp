#include "model/bms_model/task/battery_info_write_request.h"

const QString& BatteryInfoWriteRequest::valueOf(BatteryInfoWriteField field) const
{
    switch (field) {
    case BatteryInfoWriteField::manufacturer: return manufacturer;
    case BatteryInfoWriteField::batteryModel: return batteryModel;
    case BatteryInfoWriteField::productionTime: return productionTime;
    case BatteryInfoWriteField::bmsModel: return bmsModel;
    case BatteryInfoWriteField::productionLotNumber: return productionLotNumber;
    case BatteryInfoWriteField::batterySerial: return batterySerial;
    }
    return bmsModel;
}

Json BatteryInfoWriteRequest::toJson() const
{
    Json json = Json::object();
    json["bmsModel"] = toStd(bmsModel);
    json["manufacturer"] = toStd(manufacturer);
    json["batteryModel"] = toStd(batteryModel);
    json["productionTime"] = toStd(productionTime);
    if (supportsExtendedInfo) {
        json["productionLotNumber"] = toStd(productionLotNumber);
        json["batterySerial"] = toStd(batterySerial);
    }
    json["supportsExtendedInfo"] = supportsExtendedInfo;
    return json;
}
