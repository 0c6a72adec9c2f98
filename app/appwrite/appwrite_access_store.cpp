/*
 * Turns operations on access records into document calls of the client and converts each returned
 * document into an AccessRecord. A list follows a cursor over the document ids until a short page
 * ends it, and the guest lookup is built from a list by name and a get by id. The store holds
 * nothing but a reference to the client, which must outlive it and its unfinished tasks.
 */
#include "appwrite/appwrite_access_store.h"

#include "appwrite/access_template.h"
#include "appwrite/appwrite_client.h"
#include "appwrite/appwrite_exception.h"

namespace {
AccessRecord recordOf(const Json& document)
{
    std::optional<AccessRecord> record = AccessRecord::fromDocument(document);
    // After a create or update the backend has already answered with success, so this failure does
    // not mean that nothing was written.
    if (!record)
        throw AppwriteException::noAnswer(AppwriteException::Cause::unreadable);
    return std::move(*record);
}
} // namespace

AppwriteAccessStore::AppwriteAccessStore(AppwriteClient& client) : _client(client) {}

QCoro::Task<std::vector<AccessRecord>> AppwriteAccessStore::list(AccessCollection collection,
                                                                 std::optional<QString> field,
                                                                 std::optional<Json> value)
{
    std::vector<AccessRecord> result;
    std::optional<QString> cursor;
    while (true) {
        // The cursor is a document id, so the pages must be sorted by id to join without gaps or
        // repeats.
        QList<AppwriteQuery> queries{AppwriteQuery::limit(kPageSize), AppwriteQuery::orderAsc(QStringLiteral("$id"))};
        // A field without a value is compared with JSON null; a value without a field is ignored.
        if (field)
            queries << AppwriteQuery::equal(*field, value ? *value : Json());
        if (cursor)
            queries << AppwriteQuery::cursorAfter(*cursor);
        const Json page = co_await _client.listDocuments(accessCollectionId(collection), queries);
        for (const Json& document : page)
            result.push_back(recordOf(document));
        // Only a short page proves the end: 100 records take three requests, giving 50, 50 and 0.
        if (page.size() < std::size_t(kPageSize))
            co_return result;
        cursor = result.back().id;
    }
}

QCoro::Task<AccessRecord> AppwriteAccessStore::get(AccessCollection collection, QString documentId)
{
    const Json document = co_await _client.getDocument(accessCollectionId(collection), documentId);
    co_return recordOf(document);
}

QCoro::Task<AccessRecord> AppwriteAccessStore::create(AccessCollection collection, Json data, QString documentId,
                                                      QStringList permissions)
{
    const Json document =
        co_await _client.createDocument(accessCollectionId(collection), documentId, std::move(data), permissions);
    co_return recordOf(document);
}

QCoro::Task<AccessRecord> AppwriteAccessStore::update(AccessCollection collection, QString documentId, Json data)
{
    const Json document = co_await _client.updateDocument(accessCollectionId(collection), documentId, std::move(data));
    co_return recordOf(document);
}

QCoro::Task<void> AppwriteAccessStore::remove(AccessCollection collection, QString documentId)
{
    co_await _client.deleteDocument(accessCollectionId(collection), documentId);
}

QCoro::Task<std::optional<Json>> AppwriteAccessStore::readGuestTemplate()
{
    const QString guest = QString::fromLatin1(AccessTemplate::kGuestId);
    const std::vector<AccessRecord> named =
        co_await list(AccessCollection::templates, QStringLiteral("name"), Json(toStd(guest)));
    if (named.size() > 1)
        throw AccessFormatError(QStringLiteral("Multiple guest_default templates found"));
    // A template with the guest name wins, whatever its document id; the fixed id is tried only
    // when no name matches.
    if (named.size() == 1)
        co_return Json(named.front().data);
    std::optional<Json> data;
    bool missing = false;
    try {
        const AccessRecord record = co_await get(AccessCollection::templates, guest);
        data = record.data;
    } catch (const AppwriteException& e) {
        // Only a 404 means that no template exists. Other failures go to the caller, so an
        // unreachable backend is not taken for an absent template.
        if (!e.isNotFound())
            throw;
        missing = true;
    }
    if (missing)
        co_return std::nullopt;
    co_return data;
}
