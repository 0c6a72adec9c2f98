/*
 * Joins the directory, the policies and the templates into sorted lists with lookup tables beside
 * them. All the work happens once in build, and the later queries only read the result. The order
 * in build counts: the template index stores positions, so it is filled after the sort, and the
 * references are counted from the finished users.
 */
#include "appwrite/access_management_snapshot.h"

#include <algorithm>
#include <map>

#include "appwrite/directory_user.h"

namespace {
const QString kGuest = QString::fromLatin1(AccessTemplate::kGuestId);
}

AccessManagementSnapshot AccessManagementSnapshot::build(const std::vector<AccessRecord>& directory,
                                                         const std::vector<AccessRecord>& policies,
                                                         const std::vector<AccessRecord>& templates)
{
    AccessManagementSnapshot snapshot;
    std::map<QString, QString> names;
    for (const auto& [userId, entry] : DirectoryUser::unique(directory))
        names[userId] = entry.name;
    std::map<QString, UserAccessPolicy> byUser;
    // The guest record is skipped before parsing, so a malformed one cannot fail the load. Of two
    // policies with one id, the later wins.
    for (const AccessRecord& record : policies)
        if (record.id != kGuest)
            byUser.insert_or_assign(record.id, UserAccessPolicy::fromData(record.id, record.data));

    QSet<QString> ids;
    for (const auto& [id, name] : names)
        ids.insert(id);
    for (const auto& [id, policy] : byUser)
        ids.insert(id);
    ids.remove(kGuest);
    // A user known to only one side is kept: directory {u1, u2} and policies {u2, u3} give three
    // users, u1 without a policy and u3 without a name.
    for (const QString& id : ids) {
        const auto name = names.find(id);
        const auto policy = byUser.find(id);
        snapshot._users.push_back({id, name == names.end() ? QString() : name->second,
                                   policy == byUser.end() ? std::nullopt : std::optional(policy->second)});
    }
    // Ordinal comparisons by UTF-16 code units, as QString's operator< does.
    std::sort(snapshot._users.begin(), snapshot._users.end(), [](const ManagedUser& a, const ManagedUser& b) {
        // A nameless user sorts by id among the names. "Bo" comes before "a7", since capitals have
        // the lower code units.
        const QString& ka = a.name.isEmpty() ? a.id : a.name;
        const QString& kb = b.name.isEmpty() ? b.id : b.name;
        if (ka != kb)
            return ka < kb;
        // Equal names fall back to the id, because the set above yields its entries in no fixed
        // order.
        return a.id < b.id;
    });

    for (const AccessRecord& record : templates) {
        if (AccessTemplate::isGuestAccessTemplate(record.id, record.data))
            snapshot._guestTemplateIds.insert(record.id);
        else
            snapshot._templates.push_back(AccessTemplate::fromData(record.id, record.data));
    }
    std::stable_sort(snapshot._templates.begin(), snapshot._templates.end(),
                     [](const AccessTemplate& a, const AccessTemplate& b) { return a.name() < b.name(); });
    // Runs backwards because insert replaces: for an id at positions 1 and 4, position 1 is
    // written last and stays.
    for (int i = int(snapshot._templates.size()) - 1; i >= 0; --i)
        snapshot._templateIndex.insert(snapshot._templates[std::size_t(i)].id(), i);
    for (const ManagedUser& user : snapshot._users)
        if (user.policy)
            ++snapshot._references[user.policy->templateId()];
    return snapshot;
}

int AccessManagementSnapshot::references(const QString& templateId) const
{
    return _references.value(templateId);
}

const AccessTemplate* AccessManagementSnapshot::findTemplate(const QString& id) const
{
    const auto found = _templateIndex.constFind(id);
    // The pointer leads into this snapshot's own list, so it must not be used after the snapshot
    // is gone.
    return found == _templateIndex.constEnd() ? nullptr : &_templates[std::size_t(*found)];
}

bool AccessManagementSnapshot::isProtected(const ManagedUser& user) const
{
    if (!user.policy)
        return false;
    const QString& templateId = user.policy->templateId();
    // Guest templates are left out of the template list, so findTemplate cannot see them and their
    // ids are tested here.
    if (user.policy->hasManagementMarker() || templateId == kGuest || _guestTemplateIds.contains(templateId))
        return true;
    const AccessTemplate* bound = findTemplate(templateId);
    // A policy whose template no longer exists does not count as protected, so it can still be
    // edited.
    return bound && bound->isProtected();
}
