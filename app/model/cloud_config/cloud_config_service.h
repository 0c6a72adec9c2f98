#pragma once
// Client of the cloud configuration service, where users keep BMS configurations and
// share them per BMS model: list (a page at a time), models, upload, mark deleted and the
// XML download with its size and SHA-256 checks. Every request carries a short-lived JWT
// of the signed-in account and is preceded by the caller's check; nothing is kept between
// requests. Failures are CloudConfigExceptions (a malformed success reply throws
// CloudConfigFormatError).
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/network_access.h"
#include "model/cloud_config/cloud_config_entry.h"

class BmsConfigContext;
class QNetworkAccessManager;

class CloudConfigService {
public:
    static constexpr qsizetype kMaxResponseBytes = 2 * 1024 * 1024;
    static constexpr qsizetype kMaxXmlBytes = 1024 * 1024;
    static constexpr Millis kRequestLimit{30000};
    // A code the service sends is kept to this many characters, without control characters.
    static constexpr int kMaxCodeLength = 64;

    // Throws to stop a request before it is sent.
    using Verify = std::function<void()>;
    using JwtProvider = std::function<QCoro::Task<QString>()>;
    struct Dependencies {
        QString baseUrl;
        JwtProvider jwt;
        QNetworkAccessManager* http = nullptr;  // owned by the service when null
        Millis requestLimit = kRequestLimit;
    };

    // The deployment's service address and the account session's tokens.
    CloudConfigService();
    explicit CloudConfigService(Dependencies dependencies);
    ~CloudConfigService();

    // An https address with a host and no user information, query or fragment (http
    // towards the loopback interface counts too, for local servers).
    bool configured() const { return _configured; }

    QCoro::Task<CloudConfigPage> list(Verify verify, std::optional<QString> cursor, bool includeDeleted,
                                      std::optional<QString> model);
    QCoro::Task<CloudConfigModelsPage> models(Verify verify, std::optional<QString> cursor);
    QCoro::Task<CloudConfigEntry> upload(BmsConfigContext context, QByteArray xml, QString remark, Verify verify);
    QCoro::Task<void> markDeleted(CloudConfigEntry entry, Verify verify);
    QCoro::Task<QByteArray> download(CloudConfigEntry entry, Verify verify);
    // Closes the HTTP client it owns; the service must not be used afterwards.
    void dispose();

    // A code sent by the service, as it is passed on.
    static QString sanitizedCode(const QString& code);
    // The code for a refused status without a code of its own.
    static QString codeForStatus(int status);

    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray sha256Header;
    };

private:
    QCoro::Task<Response> request(QByteArray method, QString path, Verify verify,
                                  std::vector<std::pair<QString, QString>> query, std::optional<Json> body);
    QCoro::Task<Response> exchange(QByteArray method, QUrl url, QString jwt, Verify verify, std::optional<Json> body);

    QString _baseUrl;
    bool _configured = false;
    JwtProvider _jwt;
    // The manager a test hands in, or this service's own, which the quit ends.
    std::unique_ptr<NetworkAccess> _ownHttp;
    QPointer<QNetworkAccessManager> _http;
    Millis _requestLimit;
};
