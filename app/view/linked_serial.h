#pragma once
// A change notifier holding the serial number the device panel should look for.
#include <optional>

#include <QObject>

#include "model/bms_model/bms_scan_serial.h"

class LinkedSerial : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<BmsScanSerial>& value() const { return _value; }
    // Notifies when the value changes.
    void set(std::optional<BmsScanSerial> value)
    {
        if (_value == value)
            return;
        _value = std::move(value);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    std::optional<BmsScanSerial> _value;
};
