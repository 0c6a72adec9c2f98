#include "model/bms_model/communication/device_table.h"

#include <algorithm>

const DeviceInfo* DeviceTableSnapshot::find(const QString& key) const
{
    for (const auto& [k, v] : _entries)
        if (k == key)
            return &v;
    return nullptr;
}

DeviceTable::Record DeviceTable::find(const QString& key) const
{
    for (const auto& [k, v] : _entries)
        if (k == key)
            return v;
    return nullptr;
}

void DeviceTable::put(const QString& key, Record record)
{
    for (auto& [k, v] : _entries) {
        if (k == key) {
            v = std::move(record);
            return;
        }
    }
    _entries.emplace_back(key, std::move(record));
}

void DeviceTable::remove(const QString& key)
{
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(), [&](const auto& e) { return e.first == key; }),
                   _entries.end());
}

QString DeviceTable::keyOf(const DeviceInfo* record) const
{
    for (const auto& [k, v] : _entries)
        if (v.get() == record)
            return k;
    return {};
}

DeviceTableSnapshot DeviceTable::snapshot() const
{
    std::vector<DeviceTableSnapshot::Entry> copies;
    copies.reserve(_entries.size());
    for (const auto& [k, v] : _entries)
        copies.emplace_back(k, v->copy());
    return DeviceTableSnapshot(std::move(copies));
}
