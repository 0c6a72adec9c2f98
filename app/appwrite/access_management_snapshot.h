#pragma once
// Every user's access and the templates, as read in one load. Immutable.
#include <optional>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>

#include "appwrite/access_record.h"
#include "appwrite/access_template.h"
#include "appwrite/managed_user.h"

class AccessManagementSnapshot {
public:
    // Joins the three collections. Throws AccessFormatError for a policy or a (non-guest)
    // template record that does not parse.
    static AccessManagementSnapshot build(const std::vector<AccessRecord>& directory,
                                          const std::vector<AccessRecord>& policies,
                                          const std::vector<AccessRecord>& templates);

    const std::vector<ManagedUser>& users() const { return _users; }
    // Without the guest templates, sorted by name.
    const std::vector<AccessTemplate>& templates() const { return _templates; }
    const QSet<QString>& guestTemplateIds() const { return _guestTemplateIds; }

    // The users whose policy binds this template (disabled ones count). Both lookups are
    // indexed when the snapshot is built: a list of thousands of users asks for every row.
    int references(const QString& templateId) const;
    const AccessTemplate* findTemplate(const QString& id) const;
    // Whether the user's access may only be changed in the console.
    bool isProtected(const ManagedUser& user) const;

private:
    std::vector<ManagedUser> _users;
    std::vector<AccessTemplate> _templates;
    QSet<QString> _guestTemplateIds;
    QHash<QString, int> _references;
    QHash<QString, int> _templateIndex;  // the first template of an id
};
