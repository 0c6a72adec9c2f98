#pragma once
// A named set of feature ids and Bluetooth name prefixes that policies bind to. Immutable.
#include <QString>
#include <QStringList>

#include "core/json.h"

class AccessTemplate {
public:
    static constexpr const char* kGuestId = "guest_default";

    AccessTemplate(QString id, QString name, QStringList features, QStringList blePrefixes);

    // Throws AccessFormatError "Invalid access template" unless both lists normalise.
    static AccessTemplate fromData(const QString& id, const Json& data);
    Json toData() const;

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QStringList& features() const { return _features; }
    const QStringList& blePrefixes() const { return _blePrefixes; }

    bool isGuest() const;
    bool isAdministrator() const;
    bool isProtected() const { return isAdministrator() || isGuest(); }
    // The guest test on a raw record.
    static bool isGuestAccessTemplate(const QString& id, const Json& data);

private:
    QString _id;
    QString _name;
    QStringList _features;
    QStringList _blePrefixes;
};
