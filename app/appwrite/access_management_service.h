#pragma once
// The administrators' side of access control: reads every user's policy, the directory and
// the templates into one snapshot; saves a policy; creates, updates and deletes templates.
// Management rights and the guest configuration are kept in the backend's console only:
// every write is checked against the stored records first, and the management right is
// confirmed online before the reads and again right before the write, so that a write
// never runs for an account other than the one that started it. Keeps no state between
// calls; an operation keeps the service alive until it ends.
#include <functional>
#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>

#include "appwrite/access_management_snapshot.h"

class AppwriteAccessStore;
class ServerService;

class AccessManagementService : public std::enable_shared_from_this<AccessManagementService> {
public:
    struct Collaborators {
        AppwriteAccessStore* store = nullptr;
        // The signed-in administrator's id, confirmed online, or a failure.
        std::function<QCoro::Task<QString>()> confirmManagementAccess;
        std::function<QCoro::Task<void>()> refreshAccess;
        std::function<QString()> newDocumentId;
    };

    explicit AccessManagementService(Collaborators collaborators);
    // Wired to the account service's store, management check, access refresh and ids.
    static std::shared_ptr<AccessManagementService> forServer(ServerService& server);

    QCoro::Task<AccessManagementSnapshot> load();
    // The policy's id is the user id.
    QCoro::Task<void> saveUser(UserAccessPolicy policy);
    // isNew: create (the template's id is ignored) under newId, an id an editor asks for once
    // with newTemplateId() so that saving the same edit again cannot make a second template,
    // or under a new id when newId is empty; else update the template of that id.
    QCoro::Task<void> saveTemplate(AccessTemplate accessTemplate, bool isNew, QString newId = {});
    QString newTemplateId() const { return _c.newDocumentId(); }
    QCoro::Task<void> deleteTemplate(QString templateId);

private:
    // Fails with 403 "Account changed" when the confirmed account is not the first one.
    QCoro::Task<void> _confirmAgain(QString firstUserId);
    // The record, or none for a 404.
    QCoro::Task<std::optional<AccessRecord>> _find(AccessCollection collection, QString documentId);
    QCoro::Task<void> _ordinaryPolicy(const UserAccessPolicy& policy);
    enum class Write { create, createOwnId, update, remove };
    // The write, and when its answer did not come (no answer, a time-out, 408, 429, 5xx) the
    // record read back: the write counts as done when the store holds what it wrote (for a
    // removal: when the record is gone); otherwise its failure stands. createOwnId: the id
    // was made for this edit, so "already exists" is an earlier attempt of it whose answer
    // was lost, brought up to date when it differs.
    QCoro::Task<void> _write(Write kind, AccessCollection collection, QString documentId, Json data = Json::object());

    Collaborators _c;
};
