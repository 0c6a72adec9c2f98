/*
 * Turns a grant into its stored JSON form and back, and decides whether it holds at a given time.
 * parse is strict: one member of the wrong shape refuses the whole grant, so a caller gets a
 * complete grant or none. The constructor's change to UTC makes the time that toJson writes
 * independent of the local zone.
 */
#include "appwrite/cached_access.h"

namespace {
// One element that is not text refuses the list, so a damaged list is not taken for a shorter one;
// an empty array is a valid, empty list.
std::optional<QStringList> textList(const Json& object, const char* member)
{
    const auto it = object.find(member);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto& element : *it) {
        if (!element.is_string())
            return std::nullopt;
        out.append(fromStd(element.get<std::string>()));
    }
    return out;
}

Json textArray(const QStringList& list)
{
    Json out = Json::array();
    for (const auto& text : list)
        out.push_back(toStd(text));
    return out;
}

QDateTime parseTime(const QString& text)
{
    // Tries the form toJson writes, then whole seconds; if neither fits, parse refuses the invalid
    // time.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time;
}
} // namespace

CachedAccess::CachedAccess(std::optional<QString> userId, QStringList features, QStringList blePrefixes,
                           QDateTime fetchedAt)
    : _userId(std::move(userId))
    , _features(std::move(features))
    , _blePrefixes(std::move(blePrefixes))
    , _fetchedAt(fetchedAt.toUTC())
{
}

// For a grant fetched at second 0, second 31,535,999 is still valid and second 31,536,000 is not.
bool CachedAccess::isValidAt(const QDateTime& time) const { return time >= _fetchedAt && time < expiresAt(); }

Json CachedAccess::toJson() const
{
    Json out = Json::object();
    out["userId"] = _userId ? Json(toStd(*_userId)) : Json(nullptr);
    out["features"] = textArray(_features);
    out["blePrefixes"] = textArray(_blePrefixes);
    out["fetchedAt"] = toStd(_fetchedAt.toString(Qt::ISODateWithMs));
    return out;
}

std::optional<CachedAccess> CachedAccess::parse(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;

    std::optional<QString> userId;
    // Absent and null both mean the guest; an empty id is refused, so it passes neither for the
    // guest nor for a user.
    if (const auto it = value.find("userId"); it != value.end() && !it->is_null()) {
        if (!it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        userId = fromStd(it->get<std::string>());
    }

    const auto fetched = value.find("fetchedAt");
    if (fetched == value.end() || !fetched->is_string())
        return std::nullopt;
    const QDateTime fetchedAt = parseTime(fromStd(fetched->get<std::string>()));
    if (!fetchedAt.isValid())
        return std::nullopt;

    auto features = textList(value, "features");
    auto prefixes = textList(value, "blePrefixes");
    if (!features || !prefixes)
        return std::nullopt;
    return CachedAccess(std::move(userId), std::move(*features), std::move(*prefixes), fetchedAt);
}
