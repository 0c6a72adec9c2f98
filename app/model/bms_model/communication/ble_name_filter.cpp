#include "model/bms_model/communication/ble_name_filter.h"

bool BleNameFilter::matchesBleName(const std::optional<QString>& name) const
{
    if (!name)
        return false;
    for (const QString& prefix : blePrefixes())
        if (name->startsWith(prefix, Qt::CaseSensitive))
            return true;
    return false;
}
