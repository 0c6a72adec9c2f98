#include "model/bms_model/bms_scan_serial.h"

std::optional<BmsScanSerial> BmsScanSerial::tryParse(const QString* text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return BmsScanSerial(std::move(trimmed));
}

bool BmsScanSerial::matchesName(const QString* deviceName, const QStringList& prefixes) const
{
    if (!deviceName)
        return false;
    bool prefixed = false;
    for (const QString& prefix : prefixes)
        if (!prefix.isEmpty() && deviceName->startsWith(prefix, Qt::CaseSensitive))
            prefixed = true;
    return prefixed && deviceName->contains(_value, Qt::CaseSensitive);
}
