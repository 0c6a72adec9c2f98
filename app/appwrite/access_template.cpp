/*
 * Builds a template from a stored record, turns it back into data, and tells the guest and
 * administrator kinds apart. Both directions normalise the texts, so data read back can be
 * compared with what was written.
 */
#include "appwrite/access_template.h"

#include "appwrite/access_record.h"
#include "appwrite/app_feature.h"
#include "appwrite/appwrite_exception.h"

AccessTemplate::AccessTemplate(QString id, QString name, QStringList features, QStringList blePrefixes)
    : _id(std::move(id)), _name(std::move(name)), _features(std::move(features)), _blePrefixes(std::move(blePrefixes))
{
}

AccessTemplate AccessTemplate::fromData(const QString& id, const Json& data)
{
    // Stands in for an absent list: accessStrings rejects null, so both lists must be present,
    // even if empty. The contains tests come first because reading a missing key of a const object
    // is undefined.
    const Json none;
    const Json& features = data.is_object() && data.contains("allow_features") ? data["allow_features"] : none;
    const Json& prefixes = data.is_object() && data.contains("ble_prefixes") ? data["ble_prefixes"] : none;
    const std::optional<QStringList> f = accessStrings(features);
    const std::optional<QStringList> p = accessStrings(prefixes);
    if (!f || !p)
        throw AccessFormatError(QStringLiteral("Invalid access template"));
    // The id serves as the name only when the name is missing or not a text; a blank name stays
    // empty.
    QString name = id;
    if (data.contains("name") && data["name"].is_string())
        name = fromStd(data["name"].get<std::string>()).trimmed();
    return AccessTemplate(id, name, *f, *p);
}

Json AccessTemplate::toData() const
{
    return Json{{"name", toStd(_name.trimmed())},
                {"allow_features", accessStringsJson(_features)},
                {"ble_prefixes", accessStringsJson(_blePrefixes)}};
}

bool AccessTemplate::isGuest() const
{
    return _id == QLatin1String(kGuestId) || _name.trimmed() == QLatin1String(kGuestId);
}

// No separate flag exists: whoever holds this feature is an administrator.
bool AccessTemplate::isAdministrator() const { return _features.contains(featureId(AppFeature::accessManage)); }

bool AccessTemplate::isGuestAccessTemplate(const QString& id, const Json& data)
{
    // Needs no parsed template and ignores the lists, so it also answers for records fromData
    // would reject. Its rule must stay the same as in isGuest.
    if (id == QLatin1String(kGuestId))
        return true;
    return data.is_object() && data.contains("name") && data["name"].is_string()
        && fromStd(data["name"].get<std::string>()).trimmed() == QLatin1String(kGuestId);
}
