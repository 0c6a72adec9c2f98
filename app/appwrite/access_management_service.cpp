/*
 * Runs the management operations as coroutines that share one sequence: hold the service, confirm
 * the administrator, read and check what the operation depends on, confirm the same account again,
 * then act. Refusals leave as AccessManagementException and backend failures as AppwriteException,
 * both before anything is written. Writes go through _write, which settles the cases where the
 * outcome is unclear. The two saves then refresh the access rights, and load instead hands its
 * three lists to a background job.
 */
#include "appwrite/access_management_service.h"

#include <QPointer>

#include "appwrite/access_management_exception.h"
#include "appwrite/appwrite_access_store.h"
#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"
#include "appwrite/server_service.h"
#include "core/background_job.h"

namespace {
const QString kGuestTemplateId = QString::fromLatin1(AccessTemplate::kGuestId);

[[noreturn]] void refuse(AccessManagementIssue issue) { throw AccessManagementException(issue); }

// A guest template is recognised on the raw record, so a malformed one is still refused.
bool isProtectedTemplate(const AccessRecord& record)
{
    // The order matters: fromData throws AccessFormatError for malformed lists, so the guest test
    // has to come first. A malformed record that is not a guest template ends the operation with
    // that error.
    return AccessTemplate::isGuestAccessTemplate(record.id, record.data)
        || AccessTemplate::fromData(record.id, record.data).isProtected();
}

// Every member written is stored with that value.
bool storedHolds(const Json& stored, const Json& written)
{
    // The comparison runs one way: members found only in the stored record are ignored. Written
    // {"name":"A"} is held by stored {"name":"A","x":1}, but not by {"name":"B"}.
    for (auto it = written.begin(); it != written.end(); ++it) {
        const auto found = stored.find(it.key());
        if (found == stored.end() || *found != it.value())
            return false;
    }
    return true;
}
} // namespace

AccessManagementService::AccessManagementService(Collaborators collaborators) : _c(std::move(collaborators)) {}

std::shared_ptr<AccessManagementService> AccessManagementService::forServer(ServerService& server)
{
    // The callbacks can run after the account service is destroyed, so they watch it through a
    // QPointer instead of holding a reference.
    QPointer<ServerService> account(&server);
    auto gone = [] { return AppwriteException(401, QStringLiteral("Management unavailable")); };
    return std::make_shared<AccessManagementService>(Collaborators{
        .store = &server.accessStore(),
        .confirmManagementAccess = [account, gone]() -> QCoro::Task<QString> {
            // This lambda is not a coroutine: it throws at the call itself, before a task exists,
            // and the caller's co_await expression fails just the same.
            if (!account)
                throw gone();
            return account->confirmManagementAccess();
        },
        .refreshAccess = [account]() -> QCoro::Task<void> {
            // Without the account service there are no rights left to refresh, and the write
            // before this call is already done, so nothing is thrown.
            if (account)
                co_await account->refreshAccess();
        },
        .newDocumentId = [] { return AppwriteClient::uniqueId(); },
    });
}

QCoro::Task<void> AccessManagementService::_confirmAgain(QString firstUserId)
{
    // Every co_await since the first confirmation let the event loop run, so another account may
    // have signed in meanwhile.
    const QString again = co_await _c.confirmManagementAccess();
    if (again != firstUserId)
        throw AppwriteException(403, QStringLiteral("Account changed"));
}

QCoro::Task<std::optional<AccessRecord>> AccessManagementService::_find(AccessCollection collection, QString documentId)
{
    std::optional<AccessRecord> record;
    try {
        record = co_await _c.store->get(collection, documentId);
    } catch (const AppwriteException& e) {
        // Only a 404 means "no record". If other failures became an empty result too, saveUser
        // would take an outage for a new user and choose to create.
        if (!e.isNotFound())
            throw;
    }
    co_return record;
}

QCoro::Task<AccessManagementSnapshot> AccessManagementService::load()
{
    // A coroutine frame does not own the object behind this, so the local pointer does until the
    // end. It requires a service held by a shared_ptr; otherwise shared_from_this throws.
    const auto keep = shared_from_this();
    const QString admin = co_await _c.confirmManagementAccess();
    std::vector<AccessRecord> directory = co_await _c.store->list(AccessCollection::directory);
    std::vector<AccessRecord> policies = co_await _c.store->list(AccessCollection::users);
    std::vector<AccessRecord> templates = co_await _c.store->list(AccessCollection::templates);
    // The lists come from three separate reads; this makes sure they are not handed to an account
    // that signed in between them.
    co_await _confirmAgain(admin);
    // Joining and sorting thousands of users takes long enough to stall the window: it runs
    // beside the UI loop, on records of its own.
    BackgroundJob::Job<AccessManagementSnapshot> join = [directory = std::move(directory), policies = std::move(policies),
                                                         templates = std::move(templates)](const BackgroundJob::Progress&) {
        return AccessManagementSnapshot::build(directory, policies, templates);
    };
    AccessManagementSnapshot snapshot = co_await BackgroundJob::run<AccessManagementSnapshot>(std::move(join));
    co_return snapshot;
}

QCoro::Task<void> AccessManagementService::_ordinaryPolicy(const UserAccessPolicy& policy)
{
    // These tests need no read, so they come before the template is looked up.
    if (policy.id() == kGuestTemplateId || policy.templateId() == kGuestTemplateId || policy.hasManagementMarker())
        refuse(AccessManagementIssue::protectedConfiguration);
    if (policy.templateId().isEmpty())
        co_return;
    // The new binding must point to an existing template, so a save cannot leave a policy with a
    // dangling template id.
    const std::optional<AccessRecord> bound = co_await _find(AccessCollection::templates, policy.templateId());
    if (!bound)
        refuse(AccessManagementIssue::missingTemplate);
    if (isProtectedTemplate(*bound))
        refuse(AccessManagementIssue::protectedConfiguration);
}

QCoro::Task<void> AccessManagementService::saveUser(UserAccessPolicy policy)
{
    const auto keep = shared_from_this();
    const QString admin = co_await _c.confirmManagementAccess();
    const std::optional<AccessRecord> stored = co_await _find(AccessCollection::users, policy.id());
    // The stored policy is checked as well as the new one: otherwise a save without the management
    // marker would pass and strip it from a protected user.
    if (stored) {
        const UserAccessPolicy current = UserAccessPolicy::fromData(stored->id, stored->data);
        if (current.hasManagementMarker() || current.templateId() == kGuestTemplateId)
            refuse(AccessManagementIssue::protectedConfiguration);
        if (!current.templateId().isEmpty()) {
            const std::optional<AccessRecord> bound =
                co_await _find(AccessCollection::templates, current.templateId());
            // A missing template is accepted here, unlike in _ordinaryPolicy: a user still bound
            // to a deleted "t1" can be moved to an existing "t2".
            if (bound && isProtectedTemplate(*bound))
                refuse(AccessManagementIssue::protectedConfiguration);
        }
    }
    co_await _ordinaryPolicy(policy);
    co_await _confirmAgain(admin);
    // The choice rests on the read made before the checks. If a record for this user has appeared
    // since, the create fails with a conflict instead of overwriting it.
    if (stored)
        co_await _write(Write::update, AccessCollection::users, stored->id, policy.toData());
    else
        co_await _write(Write::create, AccessCollection::users, policy.id(), policy.toData());
    co_await _c.refreshAccess();
}

QCoro::Task<void> AccessManagementService::saveTemplate(AccessTemplate accessTemplate, bool isNew, QString newId)
{
    const auto keep = shared_from_this();
    const QString admin = co_await _c.confirmManagementAccess();
    if (accessTemplate.isProtected())
        refuse(AccessManagementIssue::protectedConfiguration);
    // The edited copy may have lost what made the template protected, such as its name, so the
    // stored record decides too. A plain get is used, so updating a missing template fails with
    // its 404.
    if (!isNew) {
        const AccessRecord stored = co_await _c.store->get(AccessCollection::templates, accessTemplate.id());
        if (isProtectedTemplate(stored))
            refuse(AccessManagementIssue::protectedConfiguration);
    }
    if (accessTemplate.name().trimmed().isEmpty())
        throw AccessFormatError(QStringLiteral("Empty template name"));
    co_await _confirmAgain(admin);
    // Both creates send the same request and differ only in how _write treats a conflict: under an
    // id made just now, "already exists" is a real failure.
    if (isNew && newId.isEmpty())
        co_await _write(Write::create, AccessCollection::templates, _c.newDocumentId(), accessTemplate.toData());
    else if (isNew)
        co_await _write(Write::createOwnId, AccessCollection::templates, newId, accessTemplate.toData());
    else
        co_await _write(Write::update, AccessCollection::templates, accessTemplate.id(), accessTemplate.toData());
    co_await _c.refreshAccess();
}

QCoro::Task<void> AccessManagementService::deleteTemplate(QString templateId)
{
    const auto keep = shared_from_this();
    const QString admin = co_await _c.confirmManagementAccess();
    const AccessRecord stored = co_await _c.store->get(AccessCollection::templates, templateId);
    if (isProtectedTemplate(stored))
        refuse(AccessManagementIssue::protectedConfiguration);
    // The store is asked for the users bound now, as counts in a snapshot loaded earlier may be
    // outdated. One match is enough to refuse.
    const std::vector<AccessRecord> users =
        co_await _c.store->list(AccessCollection::users, QStringLiteral("template_id"), Json(toStd(templateId)));
    if (!users.empty())
        refuse(AccessManagementIssue::templateInUse);
    co_await _confirmAgain(admin);
    co_await _write(Write::remove, AccessCollection::templates, templateId);
}

QCoro::Task<void> AccessManagementService::_write(Write kind, AccessCollection collection, QString documentId, Json data)
{
    // co_await is not allowed inside a catch handler, so the failure is kept here and the record
    // is read back after the handler has ended.
    std::exception_ptr failure;
    bool earlierAttempt = false;
    try {
        switch (kind) {
        case Write::create:
        case Write::createOwnId:
            co_await _c.store->create(collection, data, documentId, QStringList());
            break;
        case Write::update:
            co_await _c.store->update(collection, documentId, data);
            break;
        case Write::remove:
            co_await _c.store->remove(collection, documentId);
            break;
        }
        co_return;
    } catch (const AppwriteException& e) {
        earlierAttempt = kind == Write::createOwnId && e.isConflict() && e.type() == QLatin1String("document_already_exists");
        // A definite refusal, such as a 403, goes straight to the caller; only an unclear outcome
        // is worth reading back.
        if (!earlierAttempt && !e.isUnreachable())
            throw;
        failure = std::current_exception();
    }
    std::optional<AccessRecord> stored;
    bool known = true;
    try {
        stored = co_await _c.store->get(collection, documentId);
    } catch (const AppwriteException& e) {
        // A 404 is a certain answer, that nothing is stored; after any other failure the state
        // stays unknown.
        known = e.isNotFound();
    } catch (...) {
        known = false;
    }
    // When the record cannot be read, the conflict itself counts as proof that the earlier attempt
    // arrived.
    if (earlierAttempt && (!known || (stored && storedHolds(stored->data, data))))
        co_return;
    // Example: the first attempt stored the name "A" but its answer was lost, and the editor now
    // saves "B" under the same id, so the record is updated to "B".
    if (earlierAttempt && stored) {
        co_await _c.store->update(collection, documentId, data);
        co_return;
    }
    if (known && kind == Write::remove && !stored)
        co_return;
    if (known && kind != Write::remove && stored && storedHolds(stored->data, data))
        co_return;
    // Left are an unreadable record, one that differs, one missing after a write, or one still
    // there after a removal. The caller gets the failure of the write, not that of the read.
    std::rethrow_exception(failure);
}
