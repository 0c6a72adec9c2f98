#pragma once
// A BMS serial number entered or scanned by the user: trimmed and never empty.
#include <optional>

#include <QString>
#include <QStringList>

class BmsScanSerial {
public:
    // None for a null, empty or blank text; otherwise the trimmed text.
    static std::optional<BmsScanSerial> tryParse(const QString& text);

    // True when a non-empty prefix of the list starts the device name and the name contains
    // the serial number (case-sensitive). A null name never matches.
    bool matchesName(const QString& deviceName, const QStringList& namePrefixes) const;

    const QString& value() const { return _value; }

    bool operator==(const BmsScanSerial&) const = default;

private:
    explicit BmsScanSerial(QString value) : _value(std::move(value)) {}
    QString _value;
};
