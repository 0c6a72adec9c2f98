#include "model/bms_model/communication/fixed_ble_name_filter.h"

FixedBleNameFilter::FixedBleNameFilter(QStringList prefixes, QObject* parent) : BleNameFilter(parent)
{
    prefixes.removeDuplicates();
    _prefixes = std::move(prefixes);
}

void FixedBleNameFilter::setPrefixes(const QStringList& prefixes)
{
    _prefixes = prefixes;
    _prefixes.removeDuplicates();
    Q_EMIT changed();
}
