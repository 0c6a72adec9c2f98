/*
 * Turns access records into directory entries and reduces them to one per user. unique passes each
 * record through fromRecord, silently drops those it refuses, and then combines the earliest
 * record's data with an order taken from the latest.
 */
#include "appwrite/directory_user.h"

#include <algorithm>
#include <map>

#include <QRegularExpression>

#include "appwrite/appwrite_client.h"

std::optional<DirectoryUser> DirectoryUser::fromRecord(const AccessRecord& record)
{
    // One to 36 characters, the first a letter or digit; tested before permission texts are built
    // from the id.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9][a-zA-Z0-9._-]{0,35}$"));
    const auto userId = record.data.find("user_id");
    if (userId == record.data.end() || !userId->is_string())
        return std::nullopt;
    const QString id = fromStd(userId->get<std::string>());
    if (!pattern.match(id).hasMatch())
        return std::nullopt;
    const QString read = AppwriteClient::readPermission(id);
    const QString update = AppwriteClient::updatePermission(id);
    // The read permission must be there, the update permission may be, and anything else refuses
    // the record.
    if (!record.permissions.contains(read))
        return std::nullopt;
    for (const QString& permission : record.permissions)
        if (permission != read && permission != update)
            return std::nullopt;
    QString name;
    if (const auto n = record.data.find("name"); n != record.data.end() && n->is_string())
        name = fromStd(n->get<std::string>());
    return DirectoryUser{record.id, id, name, record.createdAt};
}

std::vector<std::pair<QString, DirectoryUser>> DirectoryUser::unique(const std::vector<AccessRecord>& records)
{
    std::vector<DirectoryUser> entries;
    for (const AccessRecord& record : records)
        if (auto entry = fromRecord(record))
            entries.push_back(*entry);
    // Times are compared as text; the document id settles equal times, so such records still get a
    // fixed order.
    std::stable_sort(entries.begin(), entries.end(), [](const DirectoryUser& a, const DirectoryUser& b) {
        return std::pair(a.createdAt, a.documentId) < std::pair(b.createdAt, b.documentId);
    });
    std::map<QString, DirectoryUser> earliest;
    std::map<QString, std::size_t> latestIndex;
    // For sorted records of users A, B, A, try_emplace keeps A's entry 0 while latestIndex ends
    // with A at 2 and B at 1, so A comes first but with its oldest data.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        earliest.try_emplace(entries[i].userId, entries[i]);
        latestIndex[entries[i].userId] = i;
    }
    std::vector<std::pair<QString, DirectoryUser>> out;
    for (const auto& [id, entry] : earliest)
        out.emplace_back(id, entry);
    std::sort(out.begin(), out.end(),
              [&](const auto& a, const auto& b) { return latestIndex[a.first] > latestIndex[b.first]; });
    return out;
}
