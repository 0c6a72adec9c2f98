/*
 * Joins names, versions, memory map and feature flags into one line with Chinese labels; flags
 * read 是 or 否, and a version follows its name as " V1.2".
 */
#include "model/bms_model/version_data.h"

namespace {
QString yesNo(bool value)
{
    return value ? QStringLiteral("是") : QStringLiteral("否");
}
}  // namespace

QString VersionData::toString() const
{
    return QStringLiteral("硬件版本: ") + hardwareName + QStringLiteral(" V") + hardwareVersion +
           QStringLiteral(", 软件版本: ") + softwareName + QStringLiteral(" V") + firmwareVersion +
           QStringLiteral(", 内存映射: ") + QString::number(memoryMap) + QStringLiteral(", GPS: ") +
           yesNo(hasGps) + QStringLiteral(", GPRS: ") + yesNo(hasGprs) + QStringLiteral(", 电池信息: ") +
           yesNo(hasBatteryInfo);
}
