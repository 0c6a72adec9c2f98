#include "model/bms_model/base_info.h"

#include <QStringList>

#include "model/bms_model/record_text.h"

void BaseInfo::setOptionalBlocksAbsent()
{
    cycleCount = 0;
    maxUnchargedTimeHours = 0;
    resistanceBPlusOhm = absent;
    resistanceBMinusOhm = absent;
    sohPercent = absent;
    totalDischargeEnergyWh = absent;
    totalDischargeCapacityMah = absent;
    deepDischargeCount = absent;
    extremeHighTemperatureMinutes = absent;
    extremeLowTemperatureMinutes = absent;
    extremeHighChargeTemperatureMinutes = absent;
    extremeLowChargeTemperatureMinutes = absent;
    batteryResistanceMilliohm = absent;
    selfDischargeRateHundredthPercentPerDay = absent;
}

QString BaseInfo::toString() const
{
    QStringList lines{QStringLiteral("电池状态:")};
    const auto line = [&lines](const char* label, const QString& value, const char* unit) {
        lines << QString::fromUtf8(label) + QStringLiteral(": ") + value + QString::fromUtf8(unit);
    };
    const auto integer = [](std::int64_t value) { return QString::number(value); };
    const auto temperature = [](double value) { return QString::number(value, 'f', 1); };

    line("电压", integer(voltageMv), "mV");
    line("电流", integer(currentMa), "mA");
    line("电池状态", batteryStatus.toString(), "");
    line("容量百分比", integer(socPercent), "%");
    line("剩余容量", integer(remainingCapacityMah), "mAh");
    line("满充容量", integer(fullChargeCapacityMah), "mAh");
    line("设计容量", integer(designCapacityMah), "mAh");
    line("最高温度", temperature(highestTemperatureC), "℃");
    line("最低温度", temperature(lowestTemperatureC), "℃");
    line("MOS温度", temperature(mosTemperatureC), "℃");
    line("循环次数", integer(cycleCount), "次");
    line("最大未充电时间", integer(maxUnchargedTimeHours), "小时");
    line("外壳对B+电阻", integer(resistanceBPlusOhm), "Ω");
    line("外壳对B-电阻", integer(resistanceBMinusOhm), "Ω");
    line("SOH", integer(sohPercent), "%");
    line("总放电能量", integer(totalDischargeEnergyWh), "Wh");
    line("总放电容量", integer(totalDischargeCapacityMah), "mAh");
    line("深度放电次数", integer(deepDischargeCount), "次");
    line("极端高温时间", integer(extremeHighTemperatureMinutes), "分钟");
    line("极端低温时间", integer(extremeLowTemperatureMinutes), "分钟");
    line("极端高温充电时间", integer(extremeHighChargeTemperatureMinutes), "分钟");
    line("极端低温充电时间", integer(extremeLowChargeTemperatureMinutes), "分钟");
    line("电池内阻", integer(batteryResistanceMilliohm), "mΩ");
    line("电池自放电率", shortestRealText(double(selfDischargeRateHundredthPercentPerDay) * 0.01), "%/天");
    return lines.join(QLatin1Char('\n'));
}
