#include "model/bms_model/bms_scan_serial.h"

std::optional<BmsScanSerial> BmsScanSerial::tryParse(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return BmsScanSerial{trimmed};
}

bool BmsScanSerial::matchesName(const std::optional<QString>& deviceName, const QStringList& prefixes) const
{
    if (!deviceName)
        return false;
    bool prefixMatches = false;
    for (const QString& prefix : prefixes) {
        if (!prefix.isEmpty() && deviceName->startsWith(prefix, Qt::CaseSensitive)) {
            prefixMatches = true;
            break;
        }
    }
    return prefixMatches && deviceName->contains(value, Qt::CaseSensitive);
}
