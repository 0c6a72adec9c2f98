#pragma once
// A BMS serial number entered, scanned or named by a deep link: trimmed, never empty.
#include <optional>

#include <QString>
#include <QStringList>

class BmsScanSerial {
public:
    // None for no text or a text of blanks only; otherwise the trimmed text.
    static std::optional<BmsScanSerial> tryParse(const QString* text);
    static std::optional<BmsScanSerial> tryParse(const QString& text) { return tryParse(&text); }

    const QString& value() const { return _value; }

    // Whether a scanned device name belongs to this serial number: the name starts with one
    // of the non-empty prefixes and contains the serial anywhere (both case-sensitive).
    bool matchesName(const QString* deviceName, const QStringList& prefixes) const;

    bool operator==(const BmsScanSerial&) const = default;

private:
    explicit BmsScanSerial(QString value) : _value(std::move(value)) {}
    QString _value;
};
