/*
 * Keeps XML configurations with their JSON entries in memory and serves them in pages. handle()
 * first uses up a matching scripted fault; otherwise it takes the user id from the bearer token,
 * in the form the account backend issues, and passes it to route(). Uploads and tests both store
 * through putEntry(), which fills in what an entry leaves out. A deletion only marks the entry, so
 * it can still be found and listed on request, and forUser() adds what depends on who is asking.
 */
#include "support/loopback_cloud_config_server.h"

#include <set>

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrlQuery>

namespace {
QString textOf(const Json& value) { return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString(); }

// Lower-case hex, as toHex() writes it; comparisons with another digest depend on that.
std::string sha256Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

ScriptedAnswer errorCode(int status, const char* code) { return ScriptedAnswer::json(status, Json{{"code", code}}); }

QString now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// The page of items from the cursor "o<offset>".
template<typename T>
std::pair<std::vector<T>, Json> pageOf(const std::vector<T>& all, const QString& cursor, int size)
{
    // An empty or unknown cursor starts at the first item. Five items in pages of two give the
    // cursors "o2" and "o4", then null with the last single item. An offset past the end gives an
    // empty page and null.
    const int from = cursor.startsWith(QLatin1Char('o')) ? cursor.mid(1).toInt() : 0;
    std::vector<T> page;
    for (int i = from; i < int(all.size()) && int(page.size()) < size; ++i)
        page.push_back(all[std::size_t(i)]);
    const int next = from + int(page.size());
    const Json nextCursor = next < int(all.size()) ? Json("o" + std::to_string(next)) : Json(nullptr);
    return {page, nextCursor};
}
} // namespace

LoopbackCloudConfigServer::LoopbackCloudConfigServer(std::optional<QSslConfiguration> tls)
    : http(QHostAddress(QHostAddress::LocalHost), std::move(tls))
{
    http.setHandler([this](const RecordedRequest& request) { return handle(request); });
}

QString LoopbackCloudConfigServer::putEntry(Json entry, const QByteArray& xml)
{
    // The counter moves only when no id is given, so the first generated id is "cfg-1" however
    // many entries with their own ids came before.
    const QString id = entry.contains("id") ? textOf(entry["id"]) : QStringLiteral("cfg-%1").arg(++_counter);
    Json defaults = {{"id", id.toStdString()},
                     {"model", "ZW-TEST"},
                     {"serialNumber", "ZWB-0000"},
                     {"boardType", 3},
                     {"hardwareVersion", "1.0"},
                     {"softwareVersion", "1.0"},
                     {"remark", "stored"},
                     {"uploadedAt", now().toStdString()},
                     {"uploader", {{"userId", "someone"}, {"name", "Someone"}}},
                     {"deleted", false}};
    // Given members win over the defaults. The merge is one level deep, so a given uploader
    // replaces the default one whole.
    for (auto it = entry.begin(); it != entry.end(); ++it)
        defaults[it.key()] = it.value();
    // A given sha256 or sizeBytes is kept even if it does not fit the XML, which lets a test store
    // an entry that disagrees with its content.
    if (!entry.contains("sha256"))
        defaults["sha256"] = sha256Of(xml);
    if (!entry.contains("sizeBytes"))
        defaults["sizeBytes"] = xml.size();
    _stored.push_back({std::move(defaults), xml});
    return id;
}

// Returns the entries as stored, including those marked deleted, and without the canDelete that
// forUser() works out.
std::vector<Json> LoopbackCloudConfigServer::entries() const
{
    std::vector<Json> all;
    for (const Stored& s : _stored)
        all.push_back(s.entry);
    return all;
}

// Searches by id alone, whatever the model, and also returns the XML of an entry marked deleted.
std::optional<QByteArray> LoopbackCloudConfigServer::xmlOf(const QString& id) const
{
    for (const Stored& s : _stored)
        if (textOf(s.entry["id"]) == id)
            return s.xml;
    return std::nullopt;
}

void LoopbackCloudConfigServer::failNext(const QByteArray& pathPrefix, ScriptedAnswer answer, const QByteArray& method)
{
    _faults.push_back({pathPrefix, method, std::move(answer), false});
}

void LoopbackCloudConfigServer::holdNext(const QByteArray& pathPrefix, const QByteArray& method)
{
    _faults.push_back({pathPrefix, method, ScriptedAnswer{}, true});
}

// Model and id must both match, and entries marked deleted are found too. The pointer leads into
// _stored, so use it before adding another entry.
LoopbackCloudConfigServer::Stored* LoopbackCloudConfigServer::find(const QString& model, const QString& id)
{
    for (Stored& s : _stored)
        if (textOf(s.entry["model"]) == model && textOf(s.entry["id"]) == id)
            return &s;
    return nullptr;
}

Json LoopbackCloudConfigServer::forUser(const Stored& stored, const QString& user) const
{
    Json entry = stored.entry;
    // A stored canDelete wins, which lets a test fix it for all users. Otherwise it is true only
    // for the uploader of an entry not yet deleted; the default uploader "someone" makes it false
    // for user "ann".
    if (!entry.contains("canDelete"))
        entry["canDelete"] = !entry["deleted"].get<bool>() && textOf(entry["uploader"]["userId"]) == user;
    return entry;
}

ScriptedAnswer LoopbackCloudConfigServer::handle(const RecordedRequest& request)
{
    const QByteArray path = request.path();
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!path.startsWith(it->prefix) || (!it->method.isEmpty() && it->method != request.method))
            continue;
        // Moved out before the erase destroys the entry. A fault is used once, and the first match
        // in queue order is taken.
        Fault fault = std::move(*it);
        _faults.erase(it);
        // A scripted answer goes out before the token is looked at, so it reaches requests without
        // one as well.
        if (!fault.holdProperAnswer)
            return fault.answer;
        const QByteArray auth = request.header("authorization");
        // Worked out on arrival: a held upload is already stored, and only its answer waits.
        ScriptedAnswer late = route(request, QString::fromUtf8(auth.mid(int(qstrlen("Bearer jwt-for-")))));
        late.holdUntilReleased = true;
        return late;
    }
    const QByteArray auth = request.header("authorization");
    // "Bearer jwt-for-ann" makes the request act for user "ann". The id is not looked up anywhere,
    // so any text after the prefix is taken as a user.
    if (!auth.startsWith("Bearer jwt-for-"))
        return ScriptedAnswer::json(401, Json::object());
    return route(request, QString::fromUtf8(auth.mid(int(qstrlen("Bearer jwt-for-")))));
}

ScriptedAnswer LoopbackCloudConfigServer::route(const RecordedRequest& request, const QString& user)
{
    const QByteArray path = request.path();
    // The added 1 skips the question mark. Without a query the position lies past the end, which
    // gives an empty query.
    const QUrlQuery query(QString::fromUtf8(request.target.mid(path.size() + 1)));
    const QList<QByteArray> parts = path.split('/'); // "", "v1", ...
    if (path == "/v1/configs" && request.method == "GET") {
        const QString model = query.queryItemValue(QStringLiteral("model"), QUrl::FullyDecoded);
        const bool withDeleted = query.queryItemValue(QStringLiteral("includeDeleted")) == QLatin1String("true");
        // Filtered before paging, so a cursor counts matching entries only and has meaning just
        // for a request that repeats the same filters.
        std::vector<Json> matching;
        for (const Stored& s : _stored)
            if ((model.isEmpty() || textOf(s.entry["model"]) == model) && (withDeleted || !s.entry["deleted"].get<bool>()))
                matching.push_back(forUser(s, user));
        auto [items, cursor] = pageOf(matching, query.queryItemValue(QStringLiteral("cursor")), _pageSize);
        return ScriptedAnswer::json(200, Json{{"items", items}, {"cursor", cursor}});
    }
    if (path == "/v1/models" && request.method == "GET") {
        // The set removes duplicates and sorts the names, which keeps the page offsets steady.
        // Models whose entries are all marked deleted are still listed.
        std::set<std::string> models;
        for (const Stored& s : _stored)
            models.insert(s.entry["model"].get<std::string>());
        auto [items, cursor] = pageOf(std::vector<std::string>(models.begin(), models.end()),
                                      query.queryItemValue(QStringLiteral("cursor")), _pageSize);
        return ScriptedAnswer::json(200, Json{{"models", items}, {"cursor", cursor}});
    }
    if (path == "/v1/configs" && request.method == "POST") {
        const Json body = request.json();
        if (!body.is_object() || !body.contains("xml") || !body["xml"].is_string() || !body.contains("model"))
            return errorCode(422, "invalid_config");
        const QByteArray xml = QByteArray::fromStdString(body["xml"].get<std::string>());
        // The uploader comes from the token, not from the body, with the user id as the name where
        // _names has none. No id or digest is passed on, so putEntry() generates the id and hashes
        // the received XML.
        Json entry = {{"model", body["model"]},
                      {"serialNumber", body["serialNumber"]},
                      {"boardType", body["boardType"]},
                      {"hardwareVersion", body["hardwareVersion"]},
                      {"softwareVersion", body["softwareVersion"]},
                      {"remark", body["remark"]},
                      {"uploader", {{"userId", user.toStdString()}, {"name", _names.count(user) ? _names[user].toStdString() : user.toStdString()}}}};
        const QString id = putEntry(std::move(entry), xml);
        return ScriptedAnswer::json(201, forUser(*find(textOf(body["model"]), id), user));
    }
    if (parts.size() >= 5 && parts[1] == "v1" && parts[2] == "configs") {
        const QString model = QUrl::fromPercentEncoding(parts[3]);
        const QString id = QUrl::fromPercentEncoding(parts[4]);
        Stored* stored = find(model, id);
        if (!stored)
            return ScriptedAnswer::json(404, Json::object());
        if (parts.size() == 5 && request.method == "DELETE") {
            // The entry and its XML stay in the store, and includeDeleted=true still lists it.
            // Storing canDelete as false settles it for later forUser() calls.
            stored->entry["deleted"] = true;
            stored->entry["deletedAt"] = now().toStdString();
            stored->entry["deletedBy"] = {{"name", _names.count(user) ? _names[user].toStdString() : user.toStdString()}};
            stored->entry["canDelete"] = false;
            return ScriptedAnswer{204, {}, {}};
        }
        if (parts.size() == 6 && parts[5] == "xml" && request.method == "GET") {
            ScriptedAnswer a{200, stored->xml, "application/xml"};
            // Hashed from the stored bytes, not taken from the entry, so the two differ where a
            // test gave the entry another sha256.
            a.headers.emplace_back("x-config-sha256", QByteArray::fromStdString(sha256Of(stored->xml)));
            return a;
        }
    }
    // Also reached by a known configuration with an unsupported method or sub-path; an unknown
    // configuration gets the 404 with an empty object above.
    return ScriptedAnswer::json(404, Json{{"code", "not_found"}});
}
