/*
 * Fills a record from moved-in values and shapes it for sending, leaving row id, serial and record
 * type out of the point.
 */
#include "thingsboard/telemetry_record.h"

TelemetryRecord::TelemetryRecord(QString serialNumber, qint64 timestamp, QString recordType, Json telemetry,
                                 std::optional<qint64> id)
    : id(id), serialNumber(std::move(serialNumber)), timestamp(timestamp), recordType(std::move(recordType)),
      telemetry(std::move(telemetry))
{
}

Json TelemetryRecord::toGatewayPoint() const
{
    return Json{{"timestamp", timestamp}, {"telemetry", telemetry}};
}
