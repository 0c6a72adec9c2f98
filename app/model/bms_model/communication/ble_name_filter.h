#pragma once
// The Bluetooth device-name prefixes the signed-in user may discover, as the Bluetooth
// transport needs them. The composition root supplies one backed by the user's grant.
#include <optional>

#include <QObject>
#include <QStringList>

class BleNameFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Without duplicates, in their first order; empty: the user may discover nothing.
    virtual QStringList blePrefixes() const = 0;
    // True when the name starts with one of the prefixes (case-sensitive); false for none.
    virtual bool matchesBleName(const std::optional<QString>& name) const;

Q_SIGNALS:
    // The user's effective grant changed (the prefixes may or may not differ).
    void changed();
};
