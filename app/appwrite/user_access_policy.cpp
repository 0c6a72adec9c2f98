/*
 * Turns one user's stored JSON policy into a checked object, writes it back in the same shape, and
 * works out the features and prefixes that take effect. fromData stops at the first malformed
 * member, so a policy is never built from half-read data. resolve works only on what it is handed:
 * the caller must load the bound template first and pass it in. The lists are trimmed and freed of
 * blanks and repeats when resolve and hasManagementMarker read them, through the same helper.
 */
#include "appwrite/user_access_policy.h"

#include "appwrite/access_record.h"
#include "appwrite/access_template.h"
#include "appwrite/app_feature.h"
#include "appwrite/appwrite_exception.h"

namespace {
// An absent or null member reads as an empty list; anything else that accessStrings refuses is an
// error carrying the member's name.
QStringList listMember(const Json& data, const char* member)
{
    const auto it = data.find(member);
    if (it == data.end() || it->is_null())
        return {};
    const std::optional<QStringList> list = accessStrings(*it);
    if (!list)
        throw AccessFormatError(QStringLiteral("Invalid ") + QLatin1String(member));
    return *list;
}

// Keeps the first of equal entries and the order of the rest. Comparison is after trimming and
// case-sensitive, so " A " and "A" count as one.
QStringList normalised(const QStringList& list)
{
    QStringList out;
    for (const QString& entry : list) {
        const QString text = entry.trimmed();
        if (!text.isEmpty() && !out.contains(text))
            out << text;
    }
    return out;
}

// Removals are applied last and beat both the base and the additions: base [A, B] with additions
// [C, A] and removals [B, C] gives [A].
QStringList merge(const QStringList& base, const QStringList& additions, const QStringList& removals)
{
    const QStringList removed = normalised(removals);
    QStringList out;
    for (const QString& entry : normalised(base + additions))
        if (!removed.contains(entry))
            out << entry;
    return out;
}
} // namespace

UserAccessPolicy::UserAccessPolicy(QString id, Fields fields) : _id(std::move(id)), _fields(std::move(fields)) {}

UserAccessPolicy UserAccessPolicy::fromData(const QString& userId, const Json& data)
{
    if (!data.is_object())
        throw AccessFormatError(QStringLiteral("Invalid user access policy"));
    const auto templateId = data.find("template_id");
    const auto enabled = data.find("enabled");
    // Types are checked before get reads the values, so a wrong type ends in AccessFormatError and
    // not in an exception of the JSON library.
    const bool templateOk = templateId == data.end() || templateId->is_null() || templateId->is_string();
    const bool enabledOk = enabled == data.end() || enabled->is_null() || enabled->is_boolean();
    if (!templateOk || !enabledOk)
        throw AccessFormatError(QStringLiteral("Invalid user access policy"));
    Fields fields;
    // An id of blanks only trims to empty, which resolve treats as a policy without a template.
    if (templateId != data.end() && templateId->is_string())
        fields.templateId = fromStd(templateId->get<std::string>()).trimmed();
    fields.enabled = enabled == data.end() || enabled->is_null() || enabled->get<bool>();
    fields.featureAdditions = listMember(data, "feature_additions");
    fields.featureRemovals = listMember(data, "feature_removals");
    fields.blePrefixAdditions = listMember(data, "ble_prefix_additions");
    fields.blePrefixRemovals = listMember(data, "ble_prefix_removals");
    return UserAccessPolicy(userId, std::move(fields));
}

Json UserAccessPolicy::toData() const
{
    return Json{{"template_id", toStd(_fields.templateId)},
                {"enabled", _fields.enabled},
                {"feature_additions", accessStringsJson(_fields.featureAdditions)},
                {"feature_removals", accessStringsJson(_fields.featureRemovals)},
                {"ble_prefix_additions", accessStringsJson(_fields.blePrefixAdditions)},
                {"ble_prefix_removals", accessStringsJson(_fields.blePrefixRemovals)}};
}

bool UserAccessPolicy::hasManagementMarker() const
{
    const QString manage = featureId(AppFeature::accessManage);
    return normalised(_fields.featureAdditions).contains(manage) || normalised(_fields.featureRemovals).contains(manage);
}

EffectiveAccess UserAccessPolicy::resolve(const AccessTemplate* boundTemplate) const
{
    // Tested before the template, so a disabled policy resolves to nothing even when its template
    // was not loaded.
    if (!_fields.enabled)
        return {};
    // Besides refusing a wrong template, this guarantees that boundTemplate is not null where it
    // is read below.
    if (!_fields.templateId.isEmpty() && (!boundTemplate || boundTemplate->id() != _fields.templateId))
        throw AccessFormatError(QStringLiteral("Missing bound template"));
    const bool bound = !_fields.templateId.isEmpty();
    const QStringList baseFeatures = bound ? boundTemplate->features() : QStringList();
    const QStringList basePrefixes = bound ? boundTemplate->blePrefixes() : QStringList();
    return {merge(baseFeatures, _fields.featureAdditions, _fields.featureRemovals),
            merge(basePrefixes, _fields.blePrefixAdditions, _fields.blePrefixRemovals)};
}
