/*
 * Edits a user's access policy field by field and answers what the edited policy grants. Each
 * setter copies the current fields, alters that copy and passes it to replace, which swaps the
 * policy and signals the change, so untouched fields carry over. Reads go through boundTemplate,
 * since the policy holds only a template id. With an empty id the addition lists are the direct
 * grant; with a template they and the removal lists adjust it.
 */
#include "view_model/user_access_editor.h"

#include "appwrite/app_feature.h"

UserAccessEditor::UserAccessEditor(const ManagedUser& user, std::vector<AccessTemplate> templates, QObject* parent)
    : QObject(parent),
      _templates(std::move(templates)),
      _policy(user.policy ? *user.policy : UserAccessPolicy(user.id, UserAccessPolicy::Fields{}))
{
}

const AccessTemplate* UserAccessEditor::boundTemplate() const
{
    // The result points into _templates, which nothing here alters after construction, so it stays
    // valid as long as the editor.
    for (const AccessTemplate& t : _templates)
        if (t.id() == _policy.templateId())
            return &t;
    return nullptr;
}

EffectiveAccess UserAccessEditor::effective() const { return _policy.resolve(boundTemplate()); }

std::optional<bool> UserAccessEditor::featureAdjustment(const QString& featureId) const
{
    const bool added = _policy.featureAdditions().contains(featureId);
    const bool removed = _policy.featureRemovals().contains(featureId);
    // Without a template there is nothing to inherit, so the answer is a plain yes or no, never
    // none.
    if (_policy.templateId().isEmpty())
        return added && !removed;
    if (removed)
        return false;
    if (added)
        return true;
    return std::nullopt;
}

void UserAccessEditor::replace(UserAccessPolicy::Fields fields)
{
    _policy = _policy.copyWith(std::move(fields));
    Q_EMIT changed();
}

void UserAccessEditor::setFeature(const QString& featureId, std::optional<bool> choice)
{
    // Ignored without a signal: the access management feature can be neither granted nor denied
    // here.
    if (featureId == ::featureId(AppFeature::accessManage))
        return;
    UserAccessPolicy::Fields fields = _policy.fields();
    // Clearing both lists first keeps an id in at most one of them and free of duplicates. With no
    // choice it stays in neither, which means inherit; a denial without a template also just drops
    // the id.
    fields.featureAdditions.removeAll(featureId);
    fields.featureRemovals.removeAll(featureId);
    if (choice == true)
        fields.featureAdditions << featureId;
    else if (choice == false && !fields.templateId.isEmpty())
        fields.featureRemovals << featureId;
    replace(std::move(fields));
}

void UserAccessEditor::setEnabled(bool enabled)
{
    UserAccessPolicy::Fields fields = _policy.fields();
    fields.enabled = enabled;
    replace(std::move(fields));
}

void UserAccessEditor::setPrefixes(const Prefixes& prefixes)
{
    UserAccessPolicy::Fields fields = _policy.fields();
    // A direct list wins over the other two and clears the removals; otherwise an absent list
    // leaves its field as it was.
    if (prefixes.direct) {
        fields.blePrefixAdditions = *prefixes.direct;
        fields.blePrefixRemovals.clear();
    } else {
        if (prefixes.additions)
            fields.blePrefixAdditions = *prefixes.additions;
        if (prefixes.removals)
            fields.blePrefixRemovals = *prefixes.removals;
    }
    replace(std::move(fields));
}

void UserAccessEditor::selectTemplate(const QString& templateId)
{
    if (templateId == _policy.templateId())
        return;
    UserAccessPolicy::Fields fields = _policy.fields();
    // Binding or switching a template keeps the present additions and removals, which then act as
    // adjustments to the new one.
    if (!templateId.isEmpty() || fields.templateId.isEmpty()) {
        fields.templateId = templateId;
        replace(std::move(fields));
        return;
    }
    // Leaving a template: what it grants with the adjustments becomes the direct grant.
    EffectiveAccess frozen;
    // Resolved with enabled forced on, so that the frozen grant does not depend on the user being
    // switched off; fields keeps the real flag. An unlisted template leaves frozen at its default.
    if (const AccessTemplate* bound = boundTemplate()) {
        UserAccessPolicy::Fields enabled = fields;
        enabled.enabled = true;
        frozen = _policy.copyWith(enabled).resolve(bound);
    }
    // If frozen.features holds A and C, both become additions, and featureAdjustment then gives
    // true for them and false for others.
    fields.featureAdditions = frozen.features;
    fields.blePrefixAdditions = frozen.blePrefixes;
    fields.featureRemovals.clear();
    fields.blePrefixRemovals.clear();
    fields.templateId.clear();
    replace(std::move(fields));
}
