/*
 * Converts between the backend's JSON documents and the plain records used by access control.
 * Reading a list is strict and writing one is lenient, but both trim and drop duplicates alike, so
 * a written list reads back unchanged.
 */
#include "appwrite/access_record.h"

QString accessCollectionId(AccessCollection collection)
{
    switch (collection) {
    case AccessCollection::templates:
        return QStringLiteral("access_templates");
    case AccessCollection::users:
        return QStringLiteral("user_access");
    case AccessCollection::directory:
        return QStringLiteral("user_directory");
    }
    return {};
}

std::optional<AccessRecord> AccessRecord::fromDocument(const Json& document)
{
    if (!document.is_object())
        return std::nullopt;
    AccessRecord record;
    const auto id = document.find("$id");
    // The id is the one required member; a creation time or permissions of the wrong type are just
    // left empty.
    if (id == document.end() || !id->is_string() || id->get<std::string>().empty())
        return std::nullopt;
    record.id = fromStd(id->get<std::string>());
    if (const auto created = document.find("$createdAt"); created != document.end() && created->is_string())
        record.createdAt = fromStd(created->get<std::string>());
    if (const auto perms = document.find("$permissions"); perms != document.end() && perms->is_array())
        for (const Json& p : *perms)
            if (p.is_string())
                record.permissions << fromStd(p.get<std::string>());
    // {"$id":"u1","name":"A"} becomes the id "u1" with the data {"name":"A"}.
    for (auto it = document.begin(); it != document.end(); ++it)
        if (!it.key().starts_with('$'))
            record.data[it.key()] = it.value();
    return record;
}

std::optional<QStringList> accessStrings(const Json& value)
{
    // An absent list, passed as null, gives none, while an empty array gives an empty list;
    // callers rely on the difference.
    if (!value.is_array())
        return std::nullopt;
    QStringList out;
    for (const Json& element : value) {
        if (!element.is_string())
            return std::nullopt;
        const QString text = fromStd(element.get<std::string>()).trimmed();
        // Duplicates are found after trimming: [" a ", "b", "a", ""] gives ["a", "b"].
        if (!text.isEmpty() && !out.contains(text))
            out << text;
    }
    return out;
}

Json accessStringsJson(const QStringList& list)
{
    Json array = Json::array();
    QStringList seen;
    for (const QString& entry : list) {
        const QString text = entry.trimmed();
        if (!text.isEmpty() && !seen.contains(text)) {
            seen << text;
            array.push_back(toStd(text));
        }
    }
    return array;
}
