/*
 * Turns typed or scanned text into a serial number that is never blank, and tests advertised
 * device names against it.
 */
#include "model/bms_model/bms_scan_serial.h"

std::optional<BmsScanSerial> BmsScanSerial::tryParse(const QString& text)
{
    if (text.isNull())
        return std::nullopt;
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return BmsScanSerial(std::move(trimmed));
}

bool BmsScanSerial::matchesName(const QString& deviceName, const QStringList& namePrefixes) const
{
    if (deviceName.isNull())
        return false;
    bool prefixMatches = false;
    for (const QString& prefix : namePrefixes) {
        // The empty prefix is skipped because startsWith accepts it for any name, which would
        // switch the prefix check off.
        if (!prefix.isEmpty() && deviceName.startsWith(prefix, Qt::CaseSensitive)) {
            prefixMatches = true;
            break;
        }
    }
    return prefixMatches && deviceName.contains(_value, Qt::CaseSensitive);
}
