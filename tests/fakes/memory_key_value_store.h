/*
 * Holds each preference as text in one map, so a bool is stored as the word true or false and
 * getBool reads it back through getString. Reads go through checkRead and writes through
 * checkWrite before the map is touched, so a write that throws leaves the stored values as they
 * were.
 */
#pragma once
// A preference store in memory whose reads and writes can be made to fail, for the error
// paths a real file cannot produce on demand.
#include <map>
#include <stdexcept>

#include "core/key_value_store.h"

class MemoryKeyValueStore final : public KeyValueStore {
public:
    bool failReads = false;
    bool failWrites = false;
    std::map<QString, QString> values;

    std::optional<QString> getString(const QString& key) const override
    {
        checkRead();
        const auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<bool> getBool(const QString& key) const override
    {
        // Text other than exactly true or false, such as 1 or TRUE, gives nullopt just as a
        // missing key does, although contains still reports that key.
        const auto text = getString(key);
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        return std::nullopt;
    }
    bool contains(const QString& key) const override
    {
        checkRead();
        return values.count(key) > 0;
    }
    void setString(const QString& key, const QString& value) override
    {
        checkWrite();
        values[key] = value;
    }
    void setBool(const QString& key, bool value) override
    {
        checkWrite();
        values[key] = value ? QStringLiteral("true") : QStringLiteral("false");
    }
    void remove(const QString& key) override
    {
        checkWrite();
        values.erase(key);
    }

private:
    void checkRead() const
    {
        if (failReads)
            throw std::runtime_error("preference store could not be read");
    }
    void checkWrite() const
    {
        // Write failures are thrown as PreferenceStoreError, read failures as a plain
        // std::runtime_error.
        if (failWrites)
            throw PreferenceStoreError("preference store could not write its file");
    }
};
