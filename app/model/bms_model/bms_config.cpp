/*
 * Builds one line of text from the scalar fields, then adds every item's own toString() in list
 * order, separated by commas; an empty list gives "configList: []", and the configuration itself
 * is not changed.
 */
#include "model/bms_model/bms_config.h"

#include <QStringList>

QString BmsConfig::toString() const
{
    QStringList items;
    for (const ConfigItem& item : configList)
        items << item.toString();
    return QStringLiteral("BmsConfig{startAddress: ") + QString::number(startAddress) +
           QStringLiteral(", memeryType: ") + QString::number(memeryType) + QStringLiteral(", endian: ") +
           (endian == ConfigByteOrder::little ? QStringLiteral("LITTLE_ENDIAN") : QStringLiteral("BIG_ENDIAN")) +
           QStringLiteral(", configByteCount: ") + QString::number(configByteCount) + QStringLiteral(", configList: [") +
           items.join(QStringLiteral(", ")) + QStringLiteral("]}");
}
