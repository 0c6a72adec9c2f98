#pragma once
// The HTTPS client of the telemetry gateway: device registration, telemetry upload and
// firmware offers. Every failure is a GatewayException; the client does not retry.
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "core/network_access.h"
#include "thingsboard/device_registration.h"
#include "thingsboard/gateway_config.h"
#include "thingsboard/gateway_exception.h"
#include "thingsboard/gateway_ota_status.h"
#include "thingsboard/telemetry_record.h"

class GatewayClient {
public:
    explicit GatewayClient(GatewayConfig config);
    virtual ~GatewayClient();
    GatewayClient(const GatewayClient&) = delete;
    GatewayClient& operator=(const GatewayClient&) = delete;

    // POST /v1/telemetry {"serialNumber", "points"}; nothing is sent for an empty list.
    virtual QCoro::Task<void> uploadTelemetry(QString serialNumber, std::vector<TelemetryRecord> records);
    // POST /v1/devices/connect with the registration's keys and "updateExisting".
    virtual QCoro::Task<void> connectDevice(DeviceRegistration registration, bool updateExisting = true);
    // GET /v1/devices/<serial>/ota?currentVersion=<version>
    virtual QCoro::Task<GatewayOtaStatus> checkFirmwareUpdate(QString serialNumber, QString currentVersion);

    // The request body of an upload, as uploadTelemetry would send it.
    static Json telemetryBody(const QString& serialNumber, const std::vector<TelemetryRecord>& records);
    static GatewayOtaStatus otaStatusFrom(const Json& answer);

    const GatewayConfig& config() const { return _config; }
    // Ends every request on the wire now: each one fails as a network error.
    void abortRequests();

private:
    QCoro::Task<Json> _get(QByteArray pathAndQuery);
    QCoro::Task<Json> _post(QByteArray path, Json body);
    QCoro::Task<Json> _request(QByteArray method, QByteArray pathAndQuery, std::optional<QByteArray> body);

    GatewayConfig _config;
    NetworkAccess _http;
};
