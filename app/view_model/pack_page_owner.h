#pragma once
// What a pack page needs of the session that owns it: the pack to run, where the page's
// reports go and who answers its host requests.
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "model/bms_script/pack_request_context.h"
#include "model/bms_script/pack_state_snapshot.h"

// The parts of the loaded pack the page is handed.
struct PackPageContent {
    // The body in UTF-8, shared with the package.
    QByteArray source;
    Json metadata = Json::object();
    Json persistentConfig = Json::object();
    QStringList requestedCapabilities;
};

class PackPageOwner {
public:
    using Exporter = std::function<QCoro::Task<PackStateSnapshot>()>;

    virtual ~PackPageOwner() = default;

    // The current session id; empty while no pack is loaded.
    virtual QString sessionId() const = 0;
    virtual bool isPackSessionActive(const QString& sessionId) const = 0;
    // The pack of the current session.
    virtual std::optional<PackPageContent> package() const = 0;

    virtual void attachExporter(const QString& sessionId, Exporter exporter) = 0;
    // Also cancels the session's requests.
    virtual void detachExporter(const QString& sessionId) = 0;
    virtual void markReady(const QString& sessionId) = 0;
    virtual void markDirty(const QString& sessionId, qint64 revision) = 0;
    // Records the failure and cancels the session's requests.
    virtual void reportError(const QString& sessionId, const QString& code, const QString& message) = 0;

    // A host request of the page: its value, or a PackHostException.
    virtual QCoro::Task<Json> handlePackRequest(QString sessionId, QString method, Json params) = 0;
    // The context a camera scan runs under; fails when the session or the pack's "camera"
    // capability does not allow one.
    virtual PackRequestContext cameraRequestContext(const QString& sessionId) = 0;
};
