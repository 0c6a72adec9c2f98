#pragma once
// The battery identity texts a production station writes, in their order of writing.
#include <QString>

enum class BatteryInfoWriteField { manufacturer, batteryModel, productionTime, bmsModel, productionLotNumber, batterySerial };

// The value's name, also its text form in failure codes and messages ("productionTime").
QString batteryInfoWriteFieldName(BatteryInfoWriteField field);
