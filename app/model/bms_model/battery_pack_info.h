#pragma once
// The pack design data as texts; "-" for every field that was not read.
#include <QString>

class BatteryPackInfo {
public:
    QString designVoltage = QStringLiteral("-");           // e.g. "51200mV"
    QString designMaxVoltage = QStringLiteral("-");        // mV
    QString designMinVoltage = QStringLiteral("-");        // mV
    QString designDischargeCurrent = QStringLiteral("-");  // e.g. "100000mA"
    QString designChargeCurrent = QStringLiteral("-");     // mA
    QString cellModel = QStringLiteral("-");
    QString cellSeriesCount = QStringLiteral("-");
    QString cellParallelCount = QStringLiteral("-");
    QString estimatedCycleCount = QStringLiteral("-");
    QString cellExpectedLifespan = QStringLiteral("-");
    QString firstUseDate = QStringLiteral("-");

    bool operator==(const BatteryPackInfo&) const = default;
};
