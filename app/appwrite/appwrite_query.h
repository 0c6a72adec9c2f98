/*
 * Builds listing filters, sort orders, limits and cursors as JSON. Objects come from the static
 * factories, because the constructor from JSON is private, and are read back through json() or
 * text().
 */
#pragma once
// One query of a document listing, in the backend's JSON form
// {"method": ..., "attribute": ..., "values": [...]}.
#include <QString>

#include "core/json.h"

class AppwriteQuery {
public:
    static AppwriteQuery limit(int count) { return AppwriteQuery(Json{{"method", "limit"}, {"values", {count}}}); }
    static AppwriteQuery orderAsc(const QString& attribute) { return ordered("orderAsc", attribute); }
    static AppwriteQuery orderDesc(const QString& attribute) { return ordered("orderDesc", attribute); }
    static AppwriteQuery equal(const QString& attribute, const Json& value)
    {
        // Json::array keeps the value as one element even when it is itself an array: 5 gives [5],
        // and [1,2] gives [[1,2]].
        return AppwriteQuery(Json{{"method", "equal"}, {"attribute", toStd(attribute)}, {"values", Json::array({value})}});
    }
    static AppwriteQuery cursorAfter(const QString& documentId)
    {
        return AppwriteQuery(Json{{"method", "cursorAfter"}, {"values", {toStd(documentId)}}});
    }

    const Json& json() const { return _json; }
    QByteArray text() const { return QByteArray::fromStdString(_json.dump()); }

private:
    // Parentheses matter here: with braces the JSON library could wrap the object in a one-element
    // array.
    explicit AppwriteQuery(Json json) : _json(std::move(json)) {}
    static AppwriteQuery ordered(const char* method, const QString& attribute)
    {
        return AppwriteQuery(Json{{"method", method}, {"attribute", toStd(attribute)}});
    }
    Json _json;
};
