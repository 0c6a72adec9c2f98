#pragma once
// A name filter whose prefixes are set in code: the default until a grant-backed filter is
// installed (no prefixes, so nothing is discovered), and the filter of tests.
#include "model/bms_model/communication/ble_name_filter.h"

class FixedBleNameFilter final : public BleNameFilter {
    Q_OBJECT
public:
    explicit FixedBleNameFilter(QStringList prefixes = {}, QObject* parent = nullptr);

    QStringList blePrefixes() const override { return _prefixes; }
    // Stores the list without duplicates and notifies, as a grant change does.
    void setPrefixes(const QStringList& prefixes);

private:
    QStringList _prefixes;
};
