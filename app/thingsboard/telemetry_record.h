#pragma once
// One buffered telemetry point: a live-data sample ("dynamic") or an operation record
// ("operation") of one BMS serial.
#include <optional>

#include <QString>

#include "core/json.h"

class TelemetryRecord {
public:
    static inline const QString kDynamic = QStringLiteral("dynamic");
    static inline const QString kOperation = QStringLiteral("operation");

    TelemetryRecord() = default;
    TelemetryRecord(QString serialNumber, qint64 timestamp, QString recordType, Json telemetry,
                    std::optional<qint64> id = std::nullopt);

    // Row id in the buffer; none until stored.
    std::optional<qint64> id;
    // Trimmed, upper-case BMS serial number.
    QString serialNumber;
    // Milliseconds since the epoch.
    qint64 timestamp = 0;
    QString recordType;
    // A JSON object.
    Json telemetry = Json::object();

    // {"timestamp", "telemetry"}: one entry of the gateway's points list.
    Json toGatewayPoint() const;
};
