/*
 * Plays an account and document backend from memory. handle() is the HTTP server's handler: it
 * applies the down switch, then at most one hook, then at most one scripted fault, and otherwise
 * lets route() answer. route() checks the project header and serves the account paths itself;
 * document paths go on to handleDocuments(). A sign-in stores a secret in _sessions, and later
 * requests are tied to a user by sending that secret in their session header. Tests and requests
 * work on the same collections, so a document put or removed by a test shows in the next answer.
 */
#include "support/loopback_backend_server.h"

#include <algorithm>

namespace {
// The body repeats the HTTP status as "code", so a 409 arrives both in the status line and as
// "code": 409 beside the message and type.
ScriptedAnswer error(int status, const char* message, const char* type)
{
    return ScriptedAnswer::json(status, Json{{"message", message}, {"code", status}, {"type", type}});
}

// A value that is not a string gives a null QString instead of the exception get() would throw, so
// absent members can be passed in as Json().
QString textOf(const Json& value) { return value.is_string() ? fromStd(value.get<std::string>()) : QString(); }
} // namespace

LoopbackBackendServer::LoopbackBackendServer(std::optional<QSslConfiguration> tls)
    : http(QHostAddress(QHostAddress::LocalHost), std::move(tls))
{
    // The handler keeps a raw this, so it holds good only while this object lives at the same
    // address.
    http.setHandler([this](const RecordedRequest& request) { return handle(request); });
}

void LoopbackBackendServer::addUser(const QString& id, const QString& email, const QString& password, const QString& name)
{
    // Without a name the id is used as the name. Ids and emails are not checked for duplicates;
    // lookups take the first user that matches.
    _users.push_back({id, email, password, name.isEmpty() ? id : name});
}

void LoopbackBackendServer::putDocument(const QString& collection, const QString& id, Json data, QStringList permissions,
                                        QString createdAt)
{
    // The counter becomes the seconds field, padded to two digits so that text order follows
    // creation order: counter 7 gives 2026-01-01T00:00:07.000+00:00. Sign-ins draw on the same
    // counter, so there can be gaps between documents.
    if (createdAt.isEmpty())
        createdAt = QStringLiteral("2026-01-01T00:00:%1.000+00:00").arg(++_counter, 2, 10, QLatin1Char('0'));
    Json document = Json::object();
    document["$id"] = toStd(id);
    document["$createdAt"] = toStd(createdAt);
    Json perms = Json::array();
    for (const QString& p : permissions)
        perms.push_back(toStd(p));
    document["$permissions"] = perms;
    // Copied after the "$" members, so a "$createdAt" inside data replaces the value set above.
    for (auto it = data.begin(); it != data.end(); ++it)
        document[it.key()] = it.value();
    // The reference stays valid across removeDocument(), which erases inside this same vector.
    // Removing first makes a second put with the same id a replacement; the new document moves to
    // the end, which is where an unsorted listing shows it.
    auto& list = _collections[collection];
    removeDocument(collection, id);
    list.push_back(std::move(document));
}

// Returns a copy, so changing the result leaves the store as it was. Reading "$id" from a const
// document needs the member to exist, which putDocument() sees to.
std::optional<Json> LoopbackBackendServer::document(const QString& collection, const QString& id) const
{
    const auto it = _collections.find(collection);
    if (it == _collections.end())
        return std::nullopt;
    for (const Json& d : it->second)
        if (textOf(d["$id"]) == id)
            return d;
    return std::nullopt;
}

std::vector<Json> LoopbackBackendServer::documents(const QString& collection) const
{
    const auto it = _collections.find(collection);
    return it == _collections.end() ? std::vector<Json>() : it->second;
}

void LoopbackBackendServer::removeDocument(const QString& collection, const QString& id)
{
    auto& list = _collections[collection];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& d) { return textOf(d["$id"]) == id; }), list.end());
}

// The entry stays in the queue after use. As handle() takes the first match, faults queued later
// for requests it also matches wait until clearFailures().
void LoopbackBackendServer::failAlways(const QByteArray& pathPrefix, ScriptedAnswer answer, const QByteArray& method)
{
    _faults.push_back({pathPrefix, method, std::move(answer), false, false, true});
}

void LoopbackBackendServer::failNext(const QByteArray& pathPrefix, ScriptedAnswer answer, const QByteArray& method)
{
    _faults.push_back({pathPrefix, method, std::move(answer), false});
}

// The empty answer stored here is not sent: handle() asks route() for the proper one when the
// request arrives.
void LoopbackBackendServer::holdNext(const QByteArray& pathPrefix, const QByteArray& method)
{
    _faults.push_back({pathPrefix, method, ScriptedAnswer{}, true});
}

void LoopbackBackendServer::cutNext(const QByteArray& pathPrefix, const QByteArray& method)
{
    _faults.push_back({pathPrefix, method, ScriptedAnswer{}, false, true});
}

// Hooks run before the faults are looked at, so an action can call failNext() and have it apply to
// the very request that set it off.
void LoopbackBackendServer::onNext(const QByteArray& pathPrefix, std::function<void()> action, const QByteArray& method)
{
    _hooks.push_back({pathPrefix, {method, std::move(action)}});
}

// The secrets stay the same, so clients go on sending what they have and sessionUser() now finds
// the other user. An id that was not added with addUser() makes those sessions count as signed
// out.
void LoopbackBackendServer::switchSessionsTo(const QString& userId)
{
    for (auto& [secret, user] : _sessions)
        user = userId;
}

std::vector<RecordedRequest> LoopbackBackendServer::requestsTo(const QByteArray& path) const
{
    return http.requestsTo("/v1" + path);
}

std::vector<Json> LoopbackBackendServer::queriesOf(const RecordedRequest& request)
{
    std::vector<Json> queries;
    const int q = request.target.indexOf('?');
    if (q < 0)
        return queries;
    // Pairs are split before decoding, so an encoded & inside a query stays part of its value.
    // Both "queries[]" and "queries%5B%5D" are accepted as the key, and other parameters are
    // skipped.
    for (const QByteArray& pair : request.target.mid(q + 1).split('&')) {
        const int eq = pair.indexOf('=');
        if (eq < 0 || QByteArray::fromPercentEncoding(pair.left(eq)) != "queries[]")
            continue;
        // With exceptions turned off, malformed JSON becomes a discarded value in the list.
        queries.push_back(Json::parse(QByteArray::fromPercentEncoding(pair.mid(eq + 1)).toStdString(), nullptr, false));
    }
    return queries;
}

// Empty in two cases: the secret is unknown or was signed out, or its user id is not among _users.
std::optional<LoopbackBackendServer::User> LoopbackBackendServer::sessionUser(const RecordedRequest& request) const
{
    const auto it = _sessions.find(request.header("x-appwrite-session"));
    if (it == _sessions.end())
        return std::nullopt;
    for (const User& user : _users)
        if (user.id == it->second)
            return user;
    return std::nullopt;
}

ScriptedAnswer LoopbackBackendServer::handle(const RecordedRequest& request)
{
    // Checked before hooks and faults, so those stay queued for the requests that come after the
    // backend is up again.
    if (_down)
        return ScriptedAnswer::closed();
    QByteArray path = request.path();
    if (!path.startsWith("/v1/"))
        return error(404, "Route not found", "general_route_not_found");
    // Drops "/v1" but keeps the slash: "/v1/account" becomes "/account", the form that prefixes
    // and routes are written in.
    path = path.mid(3);
    for (auto it = _hooks.begin(); it != _hooks.end(); ++it) {
        if (path.startsWith(it->first) && (it->second.first.isEmpty() || it->second.first == request.method)) {
            // The action is moved out and its entry erased before the call, because it may queue
            // further hooks and so invalidate the iterator. For the same reason the loop ends
            // here, and one request runs one hook at most.
            const std::function<void()> action = std::move(it->second.second);
            _hooks.erase(it);
            action();
            break;
        }
    }
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (path.startsWith(it->prefix) && (it->method.isEmpty() || it->method == request.method)) {
            // Everything needed is copied first, since erasing the entry below destroys it.
            ScriptedAnswer answer = it->answer;
            const bool hold = it->holdProperAnswer;
            const bool cut = it->cutProperAnswer;
            if (!it->persistent)
                _faults.erase(it);
            // route() is run for its effects, so a POST does create its document, but only the
            // status of its answer is used. The text ends in the middle of a field name, without
            // the blank line that would end the header.
            if (cut)
                return ScriptedAnswer::verbatim("HTTP/1.1 " + QByteArray::number(route(request, path).status)
                                                + " Scripted\r\nContent-Le");
            if (!hold)
                return answer;
            // The request is carried out now and only the delivery waits, so changes made while it
            // is held do not show in the answer.
            answer = route(request, path);
            answer.holdUntilReleased = true;
            return answer;
        }
    }
    return route(request, path);
}

ScriptedAnswer LoopbackBackendServer::route(const RecordedRequest& request, const QByteArray& path)
{
    // Comes before the routes, so even a sign-in needs the project header.
    if (request.header("x-appwrite-project") != kProject)
        return error(404, "Project not found", "project_not_found");

    if (path == "/account" && request.method == "GET") {
        const auto user = sessionUser(request);
        if (!user)
            return error(401, "User (role: guests) missing scope (account)", "general_unauthorized_scope");
        return ScriptedAnswer::json(200, Json{{"$id", toStd(user->id)}, {"name", toStd(user->name)},
                                              {"email", toStd(user->email)}});
    }
    if (path == "/account/sessions/email" && request.method == "POST") {
        const Json body = request.json();
        // value() throws on anything but an object, so another kind of body is read as null email
        // and password and ends in the 401 below, unless a user was added with both empty.
        const QString email = body.is_object() ? textOf(body.value("email", Json())) : QString();
        const QString password = body.is_object() ? textOf(body.value("password", Json())) : QString();
        for (const User& user : _users) {
            if (user.email == email && user.password == password) {
                // The counter keeps secrets distinct when one user signs in repeatedly, and
                // earlier sessions stay live. With the counter at 3, user "ann" gets the secret
                // "secret-3-ann" and the session id "session3".
                const QByteArray secret = "secret-" + QByteArray::number(++_counter) + "-" + user.id.toUtf8();
                _sessions[secret] = user.id;
                return ScriptedAnswer::json(201, Json{{"$id", "session" + std::to_string(_counter)},
                                                      {"userId", toStd(user.id)},
                                                      {"secret", secret.toStdString()}});
            }
        }
        return error(401, "Invalid credentials. Please check the email and password.", "user_invalid_credentials");
    }
    if (path == "/account/sessions/current" && request.method == "DELETE") {
        // Ends only the session whose secret was sent; other sessions of the same user go on.
        // Nothing erased means there was no such session.
        if (_sessions.erase(request.header("x-appwrite-session")) == 0)
            return error(401, "User (role: guests) missing scope (account)", "general_unauthorized_scope");
        ScriptedAnswer answer;
        answer.status = 204;
        answer.body.clear();
        answer.contentType.clear();
        return answer;
    }
    if (path == "/account/jwts" && request.method == "POST") {
        const auto user = sessionUser(request);
        if (!user)
            return error(401, "User (role: guests) missing scope (account)", "general_unauthorized_scope");
        // The cloud configuration server reads the user id back out of this token by its
        // "jwt-for-" prefix, so the two must change together.
        return ScriptedAnswer::json(201, Json{{"jwt", "jwt-for-" + user->id.toStdString()}});
    }
    // Split before percent-decoding, so an encoded slash in an id does not make an extra part; the
    // parts are decoded where they are used.
    const QList<QByteArray> parts = path.split('/');
    // "", "databases", db, "collections", collection, "documents"[, id]
    if (parts.size() >= 6 && parts[1] == "databases" && parts[3] == "collections" && parts[5] == "documents") {
        if (QByteArray::fromPercentEncoding(parts[2]) != kDatabase)
            return error(404, "Database not found", "database_not_found");
        return handleDocuments(request, parts);
    }
    return error(404, "Route not found", "general_route_not_found");
}

// Six parts address the collection (list, create), seven a single document (read, update, delete).
ScriptedAnswer LoopbackBackendServer::handleDocuments(const RecordedRequest& request, const QList<QByteArray>& parts)
{
    const QString collection = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[4]));
    auto& list = _collections[collection];
    if (request.method != "GET") {
        // A collection without an entry in _writers takes writes from anyone, even without a
        // session. With an entry, a live session of a listed user is needed, so an empty set
        // refuses all writes. Reads are not restricted.
        const auto writers = _writers.find(collection);
        const auto user = sessionUser(request);
        if (writers != _writers.end() && (!user || !writers->second.count(user->id)))
            return error(401, "The current user is not authorized to perform the requested action.", "user_unauthorized");
    }
    if (parts.size() == 6 && request.method == "GET") {
        // Filtering and sorting work on a copy, so the stored order stays untouched. Filters and
        // sorts apply in the order they arrive, while limit and cursor are only noted and applied
        // after the loop.
        std::vector<Json> found = list;
        std::optional<QString> cursor;
        int limit = 25;
        for (const Json& query : queriesOf(request)) {
            const std::string method = query.value("method", "");
            const Json values = query.value("values", Json::array());
            if (method == "limit") {
                limit = values.at(0).get<int>();
            } else if (method == "equal") {
                const std::string attribute = query.value("attribute", "");
                // Keeps a document if its attribute equals any one of the values: ["a","b"] keeps
                // both "a" and "b". A missing attribute is compared as null.
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [&](const Json& d) {
                                               return std::find(values.begin(), values.end(), d.value(attribute, Json()))
                                                   == values.end();
                                           }),
                            found.end());
            } else if (method == "orderAsc" || method == "orderDesc") {
                const std::string attribute = query.value("attribute", "");
                const bool asc = method == "orderAsc";
                // Ties keep their earlier order. Descending swaps the operands instead of negating
                // the result, because equal elements must compare false both ways for the sort to
                // be valid.
                std::stable_sort(found.begin(), found.end(), [&](const Json& a, const Json& b) {
                    return asc ? a.value(attribute, Json()) < b.value(attribute, Json())
                               : b.value(attribute, Json()) < a.value(attribute, Json());
                });
            } else if (method == "cursorAfter") {
                cursor = textOf(values.at(0));
            }
        }
        if (cursor) {
            // A cursor must name a document still in the collection; one deleted between two pages
            // gives this 400.
            if (!document(collection, *cursor))
                return error(400, "Document with the requested ID could not be found.", "general_cursor_not_found");
            // The cursor's own document goes too: a, b, c, d with cursor b leaves c, d.
            auto it = std::find_if(found.begin(), found.end(), [&](const Json& d) { return textOf(d["$id"]) == *cursor; });
            if (it != found.end())
                found.erase(found.begin(), it + 1);
            else // filtered out: what lies after it in id order
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [&](const Json& d) { return textOf(d["$id"]) <= *cursor; }),
                            found.end());
        }
        // Cut last, so the limit counts from the cursor: of 40 matches with the cursor on the
        // 10th, 30 remain and the default limit returns 25.
        if (int(found.size()) > limit)
            found.resize(limit);
        return ScriptedAnswer::json(200, Json{{"total", found.size()}, {"documents", found}});
    }
    if (parts.size() == 6 && request.method == "POST") {
        const Json body = request.json();
        const QString id = textOf(body.value("documentId", Json()));
        // Has to be checked here, because putDocument() would silently replace the existing
        // document.
        if (document(collection, id))
            return error(409, "Document with the requested ID already exists.", "document_already_exists");
        QStringList permissions;
        for (const Json& p : body.value("permissions", Json::array()))
            permissions << textOf(p);
        putDocument(collection, id, body.value("data", Json::object()), permissions);
        return ScriptedAnswer::json(201, *document(collection, id));
    }
    // value(6) gives an empty array where the path has no id, and the size check below then turns
    // such a request into a 404.
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.value(6)));
    auto it = std::find_if(list.begin(), list.end(), [&](const Json& d) { return textOf(d["$id"]) == id; });
    if (parts.size() != 7 || it == list.end())
        return error(404, "Document with the requested ID could not be found.", "document_not_found");
    if (request.method == "GET")
        return ScriptedAnswer::json(200, *it);
    if (request.method == "PATCH") {
        // Merges top-level members: those not sent keep their values, and a nested object is
        // replaced whole. Only "data" is read from the body.
        const Json data = request.json().value("data", Json::object());
        for (auto m = data.begin(); m != data.end(); ++m)
            (*it)[m.key()] = m.value();
        return ScriptedAnswer::json(200, *it);
    }
    if (request.method == "DELETE") {
        list.erase(it);
        ScriptedAnswer answer;
        answer.status = 204;
        answer.body.clear();
        answer.contentType.clear();
        return answer;
    }
    // Reached by other methods on an existing document, such as PUT; on an unknown id they get the
    // 404 above.
    return error(405, "Method not allowed", "general_not_allowed");
}
