#include "model/bms_script/pack_device_link.h"

const QStringList& PackDeviceLink::transportKeys()
{
    static const QStringList keys{kBle, kCom, kZwCan, kGcCan};
    return keys;
}

QStringList PackDeviceLink::getCommSpeed(const QString& key)
{
    if (key == kCom)
        return {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                QStringLiteral("115200")};
    if (key == kZwCan || key == kGcCan)
        return {QStringLiteral("100k"), QStringLiteral("125k"), QStringLiteral("200k"), QStringLiteral("250k"),
                QStringLiteral("400k"), QStringLiteral("500k"), QStringLiteral("1000k")};
    return {};
}

std::optional<QString> PackDeviceLink::defaultCommSpeed(const QString& key)
{
    if (key == kCom)
        return QStringLiteral("9600");
    if (key == kZwCan || key == kGcCan)
        return QStringLiteral("250k");
    return std::nullopt;
}
