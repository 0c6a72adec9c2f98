/*
 * Carries out account and document calls by building a path and an optional JSON body, then
 * passing both to one shared routine, _call. That routine adds the project and session headers,
 * waits for the reply under a deadline and returns a JSON object or throws. The public methods
 * then check that the object holds what they asked for. The session is the main shared state: a
 * log-in or a restore sets it, _call sends it, and deleting the current session clears it.
 */
#include "appwrite/appwrite_client.h"

#include <algorithm>

#include <QNetworkCookie>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <qcoro/qcorosignal.h>

#include "appwrite/appwrite_exception.h"
#include "appwrite/session_secret_store.h"
#include "core/background_work.h"
#include "core/deployment_settings.h"
#include "core/reply_size_cap.h"
#include "core/secure_endpoint.h"
#include "network/http_road.h"

namespace {
AppwriteException unreadableAnswer() { return AppwriteException::noAnswer(AppwriteException::Cause::unreadable); }
// Far above any answer of the account service (a page of documents is a few KiB).
constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

QByteArray encodeJson(const Json& body)
{
    // Invalid UTF-8 in a string is replaced instead of making dump throw; -1 gives compact text
    // without line breaks.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A missing member, a member of another type and a non-object all give an empty text, so callers
// need to test only for empty.
QString textMember(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Checks an id before it goes into a path, then percent-encodes it.
QByteArray pathId(const QString& id, const char* what)
{
    // Thrown before any request is made. Since 400 is a definite status, callers see a refusal and
    // not an unreachable backend.
    if (!AppwriteClient::isValidId(id))
        throw AppwriteException(400, QStringLiteral("Invalid %1 id").arg(QLatin1String(what)), QStringLiteral("invalid_id"));
    return QUrl::toPercentEncoding(id);
}

QUrl callUrl(const QString& endpoint, const QByteArray& pathAndQuery)
{
    // The path arrives already percent-encoded, and fromEncoded keeps it so; encoding it again
    // would turn %5B into %255B. Strict mode makes a malformed address an invalid QUrl, which
    // isAllowedCall then rejects.
    return QUrl::fromEncoded(endpoint.toUtf8() + pathAndQuery, QUrl::StrictMode);
}

bool isAllowedCall(const QUrl& url) { return url.isValid() && SecureEndpoint::isAllowed(url); }

// A header field's value that cannot end the field early or start another.
bool isAppwriteFieldValue(const QByteArray& value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

// A field value of an answer: no control character but the tab (and the line break Qt
// puts between the values of repeated Set-Cookie fields).
bool isReadableAnswerField(const QByteArray& value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\n') || u == 0x7F;
    });
}
} // namespace

AppwriteClient::Config AppwriteClient::Config::fromDeployment()
{
    const DeploymentSettings& settings = DeploymentSettings::instance();
    Config config;
    config.endpoint = settings.text(DeploymentSettings::kBackendEndpoint);
    config.projectId = settings.text(DeploymentSettings::kBackendProjectId);
    config.databaseId = settings.text(DeploymentSettings::kBackendDatabaseId);
    return config;
}

AppwriteClient::AppwriteClient(Config config, SessionSecretStore* secrets)
    : _config(std::move(config)), _secrets(secrets)
{
    while (_config.endpoint.endsWith(QLatin1Char('/')))
        _config.endpoint.chop(1);
}

AppwriteClient::~AppwriteClient() = default;

bool AppwriteClient::isValidId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9][a-zA-Z0-9._-]{0,35}$"));
    return pattern.match(id).hasMatch();
}

QString AppwriteClient::readPermission(const QString& userId) { return QStringLiteral("read(\"user:%1\")").arg(userId); }
QString AppwriteClient::updatePermission(const QString& userId) { return QStringLiteral("update(\"user:%1\")").arg(userId); }

QString AppwriteClient::uniqueId()
{
    const qint64 ms = Clock::instance().nowUtc().toMSecsSinceEpoch();
    const qint64 seconds = ms / 1000;
    // Milliseconds are what the clock gives; the microseconds within the second follow.
    const qint64 micros = (ms % 1000) * 1000 + QRandomGenerator::global()->bounded(1000);
    // At 1700000000.123 s with a random 456, the seconds give 6553f100 and the 123456 microseconds
    // give 1e240. The largest value, 999999, is f423f, so five digits always suffice. With the
    // random digits the id has 20 characters, within the 36 that isValidId allows.
    QString id = QString::number(seconds, 16) + QStringLiteral("%1").arg(micros, 5, 16, QLatin1Char('0'));
    for (int i = 0; i < 7; ++i)
        id += QString::number(QRandomGenerator::global()->bounded(16), 16);
    return id;
}

bool AppwriteClient::sessionKeptForThisRunOnly() const { return _session && _secrets && _secrets->keptForThisRunOnly(); }

QCoro::Task<void> AppwriteClient::restoreSession()
{
    if (_restored || !_secrets)
        co_return;
    // Set before the wait, so a second call during the read does not start another; it returns at
    // once, without waiting for the session. A read that fails is not tried again.
    _restored = true;
    const std::optional<QString> secret = co_await _secrets->read();
    // A log-in may have finished while the store was being read; its newer session is kept.
    if (secret && !_session)
        _session = *secret;
}

QCoro::Task<AppwriteAccount> AppwriteClient::getAccount()
{
    const Answer answer = co_await _call("GET", "/account", std::nullopt, _config.callLimit);
    AppwriteAccount account{textMember(answer.body, "$id"), textMember(answer.body, "name"),
                            textMember(answer.body, "email")};
    // Only the id is required; a missing name or e-mail stays empty.
    if (!isValidId(account.id))
        throw unreadableAnswer();
    co_return account;
}

QCoro::Task<void> AppwriteClient::createEmailPasswordSession(QString email, QString password)
{
    Json body{{"email", toStd(email)}, {"password", toStd(password)}};
    const Answer answer = co_await _call("POST", "/account/sessions/email", std::move(body), _config.sessionLimit);
    QString secret = textMember(answer.body, "secret");
    // The secret in the body comes first; without one, the project's session cookie that _call
    // picked out is used.
    if (secret.isEmpty())
        secret = QString::fromLatin1(answer.sessionCookie);
    if (secret.isEmpty())
        throw unreadableAnswer();
    // Set before the store is written, so calls made during that write already carry the new
    // session.
    _session = secret;
    if (_secrets)
        co_await _secrets->write(secret);
}

QCoro::Task<void> AppwriteClient::deleteSession(QString sessionId)
{
    // Outside the try block, so an invalid id throws before anything is sent or forgotten.
    const QByteArray path = "/account/sessions/" + pathId(sessionId, "session");
    std::exception_ptr failure;
    try {
        co_await _call("DELETE", path, std::nullopt, _config.callLimit);
    } catch (...) {
        // C++ allows no co_await inside a catch handler, so the failure is kept here and thrown
        // again after the local session and the stored secret are cleared.
        failure = std::current_exception();
    }
    if (sessionId == QLatin1String("current")) {
        _session.reset();
        if (_secrets)
            co_await _secrets->clear();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<QString> AppwriteClient::createJwt()
{
    const Answer answer = co_await _call("POST", "/account/jwts", Json::object(), _config.callLimit);
    const QString jwt = textMember(answer.body, "jwt");
    if (jwt.isEmpty())
        throw unreadableAnswer();
    co_return jwt;
}

// Both ids are checked here, so a bad one throws before a request exists. With "main" and "users"
// the result is /databases/main/collections/users/documents.
QByteArray AppwriteClient::_documentsPath(const QString& collectionId) const
{
    return "/databases/" + pathId(_config.databaseId, "database") + "/collections/"
        + pathId(collectionId, "collection") + "/documents";
}

QByteArray AppwriteClient::_documentPath(const QString& collectionId, const QString& documentId) const
{
    return _documentsPath(collectionId) + "/" + pathId(documentId, "document");
}

QCoro::Task<Json> AppwriteClient::listDocuments(QString collectionId, QList<AppwriteQuery> queries)
{
    QByteArray path = _documentsPath(collectionId);
    // Each query becomes a repeated "queries[]" parameter with its brackets encoded: two of them
    // give ?queries%5B%5D=A&queries%5B%5D=B.
    for (qsizetype i = 0; i < queries.size(); ++i)
        path += (i == 0 ? "?" : "&") + QByteArray("queries%5B%5D=") + QUrl::toPercentEncoding(queries[i].text());
    const Answer answer = co_await _call("GET", path, std::nullopt, _config.callLimit);
    const auto it = answer.body.find("documents");
    if (it == answer.body.end() || !it->is_array())
        throw unreadableAnswer();
    // One document without an id fails the whole page; AppwriteAccessStore::list needs the last id
    // as its cursor.
    for (const Json& document : *it)
        if (!document.is_object() || textMember(document, "$id").isEmpty())
            throw unreadableAnswer();
    // Round brackets copy the array; with braces the JSON library could wrap it in another array.
    co_return Json(*it);
}

QCoro::Task<Json> AppwriteClient::getDocument(QString collectionId, QString documentId)
{
    const QByteArray path = _documentPath(collectionId, documentId);
    const Answer answer = co_await _call("GET", path, std::nullopt, _config.callLimit);
    // A document of another id is not the one asked for.
    if (textMember(answer.body, "$id") != documentId)
        throw unreadableAnswer();
    co_return Json(answer.body);
}

QCoro::Task<Json> AppwriteClient::createDocument(QString collectionId, QString documentId, Json data, QStringList permissions)
{
    const QByteArray path = _documentsPath(collectionId);
    // Called for its check alone: the id travels in the body here, not in the path.
    pathId(documentId, "document");
    Json perms = Json::array();
    for (const QString& p : permissions)
        perms.push_back(toStd(p));
    Json body{{"documentId", toStd(documentId)}, {"data", std::move(data)}, {"permissions", std::move(perms)}};
    const Answer answer = co_await _call("POST", path, std::move(body), _config.callLimit);
    if (textMember(answer.body, "$id") != documentId)
        throw unreadableAnswer();
    co_return Json(answer.body);
}

QCoro::Task<Json> AppwriteClient::updateDocument(QString collectionId, QString documentId, Json data)
{
    const QByteArray path = _documentPath(collectionId, documentId);
    // Only the data is sent; permissions are not part of an update.
    Json body{{"data", std::move(data)}};
    const Answer answer = co_await _call("PATCH", path, std::move(body), _config.callLimit);
    if (textMember(answer.body, "$id") != documentId)
        throw unreadableAnswer();
    co_return Json(answer.body);
}

QCoro::Task<void> AppwriteClient::deleteDocument(QString collectionId, QString documentId)
{
    const QByteArray path = _documentPath(collectionId, documentId);
    co_await _call("DELETE", path, std::nullopt, _config.callLimit);
}

// Tests a sample path with the same check that _call makes, so the two agree about the endpoint.
bool AppwriteClient::endpointAllowed() const { return isAllowedCall(callUrl(_config.endpoint, "/account")); }

// Works in a fixed order: check the address, build the headers, send, wait, sort out transport
// failures, and only then read the status and body. Arguments are taken by value because the
// coroutine outlives the caller's temporaries while it is suspended.
QCoro::Task<AppwriteClient::Answer> AppwriteClient::_call(QByteArray method, QByteArray pathAndQuery,
                                                          std::optional<Json> body, Millis limit)
{
    const QUrl url = callUrl(_config.endpoint, pathAndQuery);
    if (!isAllowedCall(url))
        throw AppwriteException(0, QStringLiteral("The account service address is not an https address"));
    if (!_http)
        throw AppwriteException(0, QStringLiteral("The program is quitting"));

    QNetworkRequest request = SecureEndpoint::request(url);
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    headers.emplace_back("Accept", "application/json");
    headers.emplace_back("X-Appwrite-Project", _config.projectId.toUtf8());
    if (_session)
        headers.emplace_back("X-Appwrite-Session", _session->toUtf8());
    QByteArray payload;
    if (body) {
        headers.emplace_back("Content-Type", "application/json");
        payload = encodeJson(*body);
    }
    for (const auto& [name, value] : headers) {
        // The message names the header but leaves out its value, which may be the session secret.
        if (!isAppwriteFieldValue(value))
            throw AppwriteException(0, QStringLiteral("The %1 cannot be sent").arg(QString::fromLatin1(name)));
        request.setRawHeader(name, value);
    }

    // Sent once: a cut answer is the failure of this call (status 0), which the callers
    // settle by reading back where they can.
    BackgroundWork::Scope inFlight;
    QNetworkReply* reply = HttpRoad::send(*_http.get(), request, method, payload);
    // The coroutine can resume from inside the reply's own finished signal, where deleting the
    // sender directly is not allowed; deleteLater waits for the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    const ReplySizeCap cap(reply, kMaxAnswerBytes);
    bool timedOut = false;
    TimerHandle deadline = Clock::instance().schedule(limit, [reply, &timedOut] {
        // The flag is set first because abort emits finished, which can resume the coroutine
        // before abort returns.
        timedOut = true;
        reply->abort();
    });
    // A reply that has already finished does not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    deadline.cancel();
    inFlight.release();

    using Cause = AppwriteException::Cause;
    // Tested first, since an aborted reply also carries an error and would otherwise be reported
    // as cut or unreachable. A limit of 10000 ms gives the detail "10".
    if (timedOut)
        throw AppwriteException::noAnswer(Cause::timedOut, QString::number(limit.count() / 1000.0));
    if (cap.exceeded())
        throw unreadableAnswer();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (HttpRoad::tlsRefused(*reply))
        throw AppwriteException::noAnswer(Cause::insecure, HttpRoad::failureReason(*reply));
    // Qt's codes below ContentAccessDenied are network and proxy errors; together with a status
    // they mean the head came but the rest failed. A 404 has a higher code and goes on to the
    // status handling below.
    if (HttpRoad::answerCut(*reply) || (status.isValid() && reply->error() > QNetworkReply::NoError
                                        && reply->error() < QNetworkReply::ContentAccessDenied))
        throw AppwriteException::noAnswer(Cause::answerCut);
    if (!status.isValid())
        throw AppwriteException::noAnswer(Cause::unreachable);
    // Qt takes control characters in a field as they come; a session cookie holding one
    // would go back out in the next request. Such a head is no answer that can be read.
    for (const QNetworkReply::RawHeaderPair& field : reply->rawHeaderPairs())
        if (!isReadableAnswerField(field.second))
            throw unreadableAnswer();
    const QByteArray raw = reply->readAll();

    Answer answer;
    answer.status = status.toInt();
    // An empty body counts as an empty object, so a 204 after a delete succeeds. Methods that need
    // a member still fail on it.
    Json parsed = raw.isEmpty() ? Json::object() : parseJsonOrDiscard(std::string_view(raw.constData(), std::size_t(raw.size())));
    const bool readable = !parsed.is_discarded() && parsed.is_object();
    if (answer.status >= 200 && answer.status <= 299) {
        if (!readable)
            throw unreadableAnswer();
        answer.body = std::move(parsed);
        const QString cookieName = QStringLiteral("a_session_") + _config.projectId;
        for (const QNetworkCookie& cookie : reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>())
            if (QString::fromLatin1(cookie.name()) == cookieName)
                answer.sessionCookie = cookie.value();
        co_return answer;
    }
    // A refusal keeps its status even when its body is not JSON: a 502 with an HTML page gives the
    // fallback text with 502 in it and an empty type.
    QString message = readable ? textMember(parsed, "message") : QString();
    if (message.isEmpty())
        message = QStringLiteral("The account service refused the request (%1)").arg(answer.status);
    throw AppwriteException(answer.status, message, readable ? textMember(parsed, "type") : QString());
}
