#pragma once
// The insertion-ordered device table of a transport. The table owns its records; the
// transport's current device points at one of them, so its state changes are seen there.
#include <memory>
#include <utility>
#include <vector>

#include <QString>

#include "model/bms_model/communication/device_info.h"

// A published, read-only copy of the table: key to entry, in table order.
class DeviceTableSnapshot {
public:
    using Entry = std::pair<QString, DeviceInfo>;

    DeviceTableSnapshot() = default;
    explicit DeviceTableSnapshot(std::vector<Entry> entries) : _entries(std::move(entries)) {}

    const std::vector<Entry>& entries() const { return _entries; }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const DeviceInfo* find(const QString& key) const;
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

private:
    std::vector<Entry> _entries;
};

class DeviceTable {
public:
    using Record = std::shared_ptr<DeviceInfo>;

    // The record under key, or null.
    Record find(const QString& key) const;
    // Puts a record under key: an existing key keeps its position, a new one goes last.
    void put(const QString& key, Record record);
    void remove(const QString& key);
    void clear() { _entries.clear(); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const std::vector<std::pair<QString, Record>>& entries() const { return _entries; }
    // The key of a record held by the table, or an empty text.
    QString keyOf(const DeviceInfo* record) const;

    DeviceTableSnapshot snapshot() const;

private:
    std::vector<std::pair<QString, Record>> _entries;
};
