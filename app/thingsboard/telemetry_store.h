#pragma once
// The local buffer of telemetry records and device registrations. Every operation opens
// the buffer first when needed and reports every failure to its caller.
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "thingsboard/device_registration.h"
#include "thingsboard/telemetry_record.h"

class TelemetryStore {
public:
    virtual ~TelemetryStore() = default;

    virtual QCoro::Task<void> initialize() = 0;
    // Returns the new row id.
    virtual QCoro::Task<qint64> addRecord(TelemetryRecord record) = 0;
    // The serial's oldest records (timestamp, then row id), at most kBatchLimit.
    virtual QCoro::Task<std::vector<TelemetryRecord>> loadBatch(QString serialNumber) = 0;
    virtual QCoro::Task<void> deleteRecords(std::vector<qint64> ids) = 0;
    // Serials with buffered records, ordered by their oldest record.
    virtual QCoro::Task<QStringList> pendingSerialNumbers() = 0;
    virtual QCoro::Task<void> saveDeviceRegistration(DeviceRegistration registration) = 0;
    virtual QCoro::Task<std::optional<DeviceRegistration>> loadDeviceRegistration(QString serialNumber) = 0;
    virtual QCoro::Task<std::vector<DeviceRegistration>> loadDeviceRegistrations() = 0;
    // Empties both tables together, or neither.
    virtual QCoro::Task<void> clearUploadData() = 0;

    static constexpr int kBatchLimit = 1000;
};
