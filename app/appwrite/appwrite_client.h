#pragma once
// The account backend's client over HTTPS: the account and its sessions, JWTs and the
// documents of one database. It keeps the session a log-in creates (in memory, and in the
// session secret store for the next start) and sends it with every later call. Every call
// is limited in time (10 s; 30 s for creating a session); every failure is an
// AppwriteException. Ids that go into a path are checked and percent-encoded. Each call is
// one request on the program's HTTP road, sent once; an answer cut short is a network
// failure of that call (status 0), whatever the backend did.
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "appwrite/appwrite_query.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/network_access.h"

class SessionSecretStore;

struct AppwriteAccount {
    QString id;
    QString name;
    QString email;
};

class AppwriteClient {
public:
    struct Config {
        QString endpoint;   // https://host/v1
        QString projectId;
        QString databaseId;
        Millis callLimit{10000};
        Millis sessionLimit{30000};

        static Config fromDeployment();
    };

    // The secret store may be null (memory only).
    explicit AppwriteClient(Config config, SessionSecretStore* secrets = nullptr);
    // Whether the session lives in memory only: its store has no keychain to keep it in.
    bool sessionKeptForThisRunOnly() const;
    virtual ~AppwriteClient();
    AppwriteClient(const AppwriteClient&) = delete;
    AppwriteClient& operator=(const AppwriteClient&) = delete;

    const Config& config() const { return _config; }
    // False when the endpoint is one no call is made to: not https (or loopback), or not
    // an address at all. Every call then fails at once.
    bool endpointAllowed() const;

    // Takes the session kept from an earlier run, once; later calls do nothing.
    QCoro::Task<void> restoreSession();
    bool hasSession() const { return _session.has_value(); }

    // --- account ---
    QCoro::Task<AppwriteAccount> getAccount();
    QCoro::Task<void> createEmailPasswordSession(QString email, QString password);
    // Deletes a session ("current": this one) and forgets it locally whatever the answer.
    QCoro::Task<void> deleteSession(QString sessionId);
    QCoro::Task<QString> createJwt();

    // --- documents: each document as the backend gives it ("$id", "$createdAt",
    // "$permissions" and the data members) ---
    QCoro::Task<Json> listDocuments(QString collectionId, QList<AppwriteQuery> queries);
    QCoro::Task<Json> getDocument(QString collectionId, QString documentId);
    QCoro::Task<Json> createDocument(QString collectionId, QString documentId, Json data, QStringList permissions);
    QCoro::Task<Json> updateDocument(QString collectionId, QString documentId, Json data);
    QCoro::Task<void> deleteDocument(QString collectionId, QString documentId);

    // A new document id: the time as hexadecimal seconds, its microseconds as five
    // hexadecimal digits, then seven random hexadecimal digits.
    static QString uniqueId();
    // The backend's id form: a letter or digit, then up to 35 letters, digits, ".", "_", "-".
    static bool isValidId(const QString& id);
    // read("user:<id>") and update("user:<id>").
    static QString readPermission(const QString& userId);
    static QString updatePermission(const QString& userId);

private:
    struct Answer {
        int status = 0;
        Json body;
        QByteArray sessionCookie;
    };
    QCoro::Task<Answer> _call(QByteArray method, QByteArray pathAndQuery, std::optional<Json> body, Millis limit);
    QByteArray _documentsPath(const QString& collectionId) const;
    QByteArray _documentPath(const QString& collectionId, const QString& documentId) const;

    Config _config;
    SessionSecretStore* _secrets;
    // Kept for the client's life (its connections stay open); calls fail once the quit closed it.
    NetworkAccess _http;
    std::optional<QString> _session;
    bool _restored = false;
};
