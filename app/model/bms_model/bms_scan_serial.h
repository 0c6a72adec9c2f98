#pragma once
// A BMS serial number entered or scanned by the user: the trimmed, non-empty text.
#include <optional>

#include <QString>
#include <QStringList>

struct BmsScanSerial {
    QString value;

    // None for a missing text or one of blanks only.
    static std::optional<BmsScanSerial> tryParse(const std::optional<QString>& text);
    // True when a non-empty prefix of the list starts the device name and the name contains
    // the serial number (both case-sensitive). Empty prefixes never match.
    bool matchesName(const std::optional<QString>& deviceName, const QStringList& prefixes) const;

    bool operator==(const BmsScanSerial&) const = default;
};
