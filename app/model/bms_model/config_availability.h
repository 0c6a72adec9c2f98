#pragma once
// The board type of the connected configuration (none while no configuration can be
// used). Notifies only when the value changes.
#include <optional>

#include <QObject>

class ConfigAvailability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<int>& value() const { return _value; }
    void setValue(std::optional<int> value);

Q_SIGNALS:
    void changed(std::optional<int> value);

private:
    std::optional<int> _value;
};
