#pragma once
// The access collections of the account backend and one stored document as read.
#include <optional>

#include <QString>
#include <QStringList>

#include "core/json.h"

enum class AccessCollection { templates, users, directory };

// "access_templates", "user_access", "user_directory".
QString accessCollectionId(AccessCollection collection);

struct AccessRecord {
    QString id;
    Json data = Json::object();   // the data members, without the backend's "$" members
    QStringList permissions;
    QString createdAt;

    // A backend document; none when it lacks an id.
    static std::optional<AccessRecord> fromDocument(const Json& document);
};

// A list whose every element is a text: trimmed, empty ones and duplicates dropped (the
// first kept), order kept. None for anything else.
std::optional<QStringList> accessStrings(const Json& value);
// The normalised list as a JSON array of texts.
Json accessStringsJson(const QStringList& list);
