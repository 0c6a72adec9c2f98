#pragma once
// One user's access policy: an enable switch, an optional bound template and the user's
// own feature and prefix additions and removals. Immutable; the document id is the user id.
#include <optional>

#include <QString>
#include <QStringList>

#include "core/json.h"

class AccessTemplate;

struct EffectiveAccess {
    QStringList features;
    QStringList blePrefixes;
};

class UserAccessPolicy {
public:
    struct Fields {
        QString templateId;
        bool enabled = true;
        QStringList featureAdditions;
        QStringList featureRemovals;
        QStringList blePrefixAdditions;
        QStringList blePrefixRemovals;
    };

    UserAccessPolicy(QString id, Fields fields);

    // Throws AccessFormatError "Invalid user access policy" or "Invalid <member>".
    static UserAccessPolicy fromData(const QString& userId, const Json& data);
    Json toData() const;

    const QString& id() const { return _id; }
    const QString& templateId() const { return _fields.templateId; }
    bool enabled() const { return _fields.enabled; }
    const QStringList& featureAdditions() const { return _fields.featureAdditions; }
    const QStringList& featureRemovals() const { return _fields.featureRemovals; }
    const QStringList& blePrefixAdditions() const { return _fields.blePrefixAdditions; }
    const QStringList& blePrefixRemovals() const { return _fields.blePrefixRemovals; }
    const Fields& fields() const { return _fields; }

    // A new policy with the same id and the given fields.
    UserAccessPolicy copyWith(Fields fields) const { return UserAccessPolicy(_id, std::move(fields)); }
    // The additions or removals name "access.manage".
    bool hasManagementMarker() const;

    // The features and prefixes this policy gives with its bound template (none for an
    // individual policy). Throws AccessFormatError "Missing bound template" when a bound
    // template is not the one given.
    EffectiveAccess resolve(const AccessTemplate* boundTemplate) const;

private:
    QString _id;
    Fields _fields;
};
