/*
 * Reads the user's directory entries, then creates the missing one or updates a changed name. An
 * entry that already carries the right name causes no write.
 */
#include "appwrite/user_directory_service.h"

#include "appwrite/appwrite_access_store.h"
#include "appwrite/appwrite_client.h"
#include "appwrite/directory_user.h"

UserDirectoryService::UserDirectoryService(AppwriteAccessStore& store, std::function<QString()> uniqueId)
    : _store(store), _uniqueId(std::move(uniqueId))
{
}

QCoro::Task<void> UserDirectoryService::synchronize(std::function<bool()> stillCurrent, QString name, QString userId)
{
    const std::vector<AccessRecord> records =
        co_await _store.list(AccessCollection::directory, QStringLiteral("user_id"), Json(toStd(userId)));
    // The account may have changed while the read was suspended; writing then would act for a user
    // who is no longer current.
    if (!stillCurrent())
        co_return;
    std::optional<DirectoryUser> entry;
    for (const auto& [id, user] : DirectoryUser::unique(records))
        if (id == userId)
            entry = user;
    if (!entry) {
        Json data{{"user_id", toStd(userId)}, {"name", toStd(name)}};
        // The new entry is readable and updatable by its own user, which the later rename relies
        // on.
        const QStringList permissions{AppwriteClient::readPermission(userId), AppwriteClient::updatePermission(userId)};
        co_await _store.create(AccessCollection::directory, std::move(data), _uniqueId(), permissions);
    } else if (entry->name != name) {
        Json data{{"name", toStd(name)}};
        co_await _store.update(AccessCollection::directory, entry->documentId, std::move(data));
    }
}
