#pragma once
// The working copy of one user's policy in the user access editor. Every change replaces
// the copy by a modified one and notifies.
#include <optional>
#include <vector>

#include <QObject>

#include "appwrite/access_template.h"
#include "appwrite/managed_user.h"

class UserAccessEditor : public QObject {
    Q_OBJECT
public:
    // The user's stored policy, or for a user without one: individual permissions,
    // enabled, nothing granted.
    UserAccessEditor(const ManagedUser& user, std::vector<AccessTemplate> templates, QObject* parent = nullptr);

    const UserAccessPolicy& policy() const { return _policy; }
    const std::vector<AccessTemplate>& templates() const { return _templates; }
    // The listed template the copy binds, or none (also for individual permissions).
    const AccessTemplate* boundTemplate() const;
    // The copy names a template that is not listed.
    bool missing() const { return !_policy.templateId().isEmpty() && !boundTemplate(); }
    // What the copy grants; only asked when the template is not missing.
    EffectiveAccess effective() const;
    // Allow (true), deny (false) or inherit (none); individual permissions have no inherit.
    std::optional<bool> featureAdjustment(const QString& featureId) const;

    void setFeature(const QString& featureId, std::optional<bool> choice);
    void setEnabled(bool enabled);
    struct Prefixes {
        std::optional<QStringList> additions;
        std::optional<QStringList> removals;
        std::optional<QStringList> direct;
    };
    void setPrefixes(const Prefixes& prefixes);
    // The empty id means individual permissions; leaving a template freezes what it grants.
    void selectTemplate(const QString& templateId);

Q_SIGNALS:
    void changed();

private:
    void replace(UserAccessPolicy::Fields fields);

    std::vector<AccessTemplate> _templates;
    UserAccessPolicy _policy;
};
