#pragma once
// A small cloud configuration service on 127.0.0.1 for tests: stored configurations with
// their XML, pages of the list and of the models, deletion marks, uploads from the bearer
// token "jwt-for-<user id>" (what LoopbackBackendServer issues) and scripted faults per
// path: a status with a body, an answer held until the test releases it, a closed
// connection, a body over any size.
#include <deque>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/json.h"
#include "support/loopback_http_server.h"

class LoopbackCloudConfigServer {
public:
    // With a TLS configuration it speaks https.
    explicit LoopbackCloudConfigServer(std::optional<QSslConfiguration> tls = std::nullopt);

    QString baseUrl() const { return http.baseUrl(); }

    // Entries per page of the list and of the models.
    void setPageSize(int size) { _pageSize = size; }
    // A display name for an uploader's user id.
    void setUserName(const QString& userId, const QString& name) { _names[userId] = name; }
    // Stores an entry with its XML: sha256, sizeBytes and the defaults of the missing
    // members are filled in from the XML; the entry's id is returned.
    QString putEntry(Json entry, const QByteArray& xml);
    // The stored entries (with "deleted" marks), in upload order.
    std::vector<Json> entries() const;
    std::optional<QByteArray> xmlOf(const QString& id) const;

    // The next request whose path begins with pathPrefix gets this answer instead (in order
    // for several); method empty: any method.
    void failNext(const QByteArray& pathPrefix, ScriptedAnswer answer, const QByteArray& method = {});
    // The next request whose path begins with pathPrefix gets its proper answer (as of its
    // arrival) only once the test releases it: http.waitForHeld(), the step to take while it is
    // outstanding, then releaseHeld().
    void holdNext(const QByteArray& pathPrefix, const QByteArray& method = {});
    bool releaseHeld() { return http.releaseHeld(); }

    std::vector<RecordedRequest> requestsTo(const QByteArray& path) const { return http.requestsTo(path); }
    std::size_t requestCount() const { return http.requests().size(); }

    LoopbackHttpServer http;

private:
    struct Stored {
        Json entry;
        QByteArray xml;
    };
    struct Fault {
        QByteArray prefix;
        QByteArray method;
        ScriptedAnswer answer;
        bool holdProperAnswer = false;
    };
    ScriptedAnswer handle(const RecordedRequest& request);
    ScriptedAnswer route(const RecordedRequest& request, const QString& user);
    Json forUser(const Stored& stored, const QString& user) const;
    Stored* find(const QString& model, const QString& id);

    std::vector<Stored> _stored;
    std::map<QString, QString> _names;
    std::deque<Fault> _faults;
    int _pageSize = 20;
    int _counter = 0;
};
