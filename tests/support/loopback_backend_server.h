#pragma once
// A small account backend on 127.0.0.1 for tests: accounts with passwords, sessions sent
// in the session header, JWTs and the documents of one database with the listing queries
// the application uses. Faults are scripted per path: a status with a body, an answer held
// until the test releases it, a closed connection or no answer at all; setDown() closes every
// connection.
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/json.h"
#include "support/loopback_http_server.h"

class LoopbackBackendServer {
public:
    static constexpr const char* kProject = "quorvane-test";
    static constexpr const char* kDatabase = "main";

    // With a TLS configuration it speaks https.
    explicit LoopbackBackendServer(std::optional<QSslConfiguration> tls = std::nullopt);

    // https-free loopback endpoint ending in /v1.
    QString endpoint() const { return http.baseUrl() + QStringLiteral("/v1"); }

    void addUser(const QString& id, const QString& email, const QString& password, const QString& name = {});
    // Stores a document: data members plus "$id", "$createdAt" (given or generated in
    // order) and "$permissions".
    void putDocument(const QString& collection, const QString& id, Json data, QStringList permissions = {},
                     QString createdAt = {});
    std::optional<Json> document(const QString& collection, const QString& id) const;
    std::vector<Json> documents(const QString& collection) const;
    void removeDocument(const QString& collection, const QString& id);

    // The next request whose path (after /v1) begins with pathPrefix gets this answer
    // instead; several for one prefix are used in order. method empty: any method.
    void failNext(const QByteArray& pathPrefix, ScriptedAnswer answer, const QByteArray& method = {});
    // Every request whose path begins with pathPrefix gets this answer until clearFailures():
    // a peer that stays unreachable while Qt sends a read again.
    void failAlways(const QByteArray& pathPrefix, ScriptedAnswer answer, const QByteArray& method = {});
    void clearFailures() { _faults.clear(); }
    // The next request whose path begins with pathPrefix gets its proper answer (as of its
    // arrival) only once the test releases it: http.waitForHeld(), the step to take while it is
    // outstanding, then releaseHeld().
    void holdNext(const QByteArray& pathPrefix, const QByteArray& method = {});
    bool releaseHeld() { return http.releaseHeld(); }
    // The next request whose path begins with pathPrefix is carried out, and its answer is
    // cut inside its header fields: the connection closes after the status line and part
    // of a field, so the client never learns that it was done.
    void cutNext(const QByteArray& pathPrefix, const QByteArray& method = {});
    // Runs the action when the next request whose path begins with pathPrefix arrives,
    // before it is answered (another administrator's write, a second sign-in, ...).
    void onNext(const QByteArray& pathPrefix, std::function<void()> action, const QByteArray& method = {});
    // Every live session now belongs to this user: another account signed in meanwhile.
    void switchSessionsTo(const QString& userId);
    // Only these users may create, update or delete the collection's documents; the others
    // get 401 as the backend's collection permissions answer. Unrestricted by default.
    void restrictWrites(const QString& collection, std::set<QString> writers) { _writers[collection] = std::move(writers); }
    // Every request gets its connection closed while down.
    void setDown(bool down) { _down = down; }

    // Requests to a path after /v1 (exact, without the query).
    std::vector<RecordedRequest> requestsTo(const QByteArray& path) const;
    std::size_t requestCount() const { return http.requests().size(); }
    // The listing queries of a recorded request, decoded.
    static std::vector<Json> queriesOf(const RecordedRequest& request);
    // Live sessions (secrets).
    std::size_t sessionCount() const { return _sessions.size(); }

    LoopbackHttpServer http;

private:
    struct User {
        QString id, email, password, name;
    };
    struct Fault {
        QByteArray prefix;
        QByteArray method;
        ScriptedAnswer answer;
        bool holdProperAnswer = false;
        bool cutProperAnswer = false;
        bool persistent = false;
    };
    ScriptedAnswer route(const RecordedRequest& request, const QByteArray& path);
    ScriptedAnswer handle(const RecordedRequest& request);
    ScriptedAnswer handleDocuments(const RecordedRequest& request, const QList<QByteArray>& parts);
    std::optional<User> sessionUser(const RecordedRequest& request) const;

    std::vector<User> _users;
    std::map<QByteArray, QString> _sessions; // secret -> user id
    std::map<QString, std::vector<Json>> _collections;
    std::deque<Fault> _faults;
    std::deque<std::pair<QByteArray, std::pair<QByteArray, std::function<void()>>>> _hooks;
    std::map<QString, std::set<QString>> _writers;
    bool _down = false;
    int _counter = 0;
};
