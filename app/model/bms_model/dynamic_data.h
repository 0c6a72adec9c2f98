#pragma once
// The result of one live-data poll. The cell-voltage and temperature lists are set through
// their setters, which also derive the extremes and their indices.
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "model/bms_model/base_info.h"
#include "model/bms_model/version_data.h"

class DynamicData {
public:
    // The empty record every poll starts from: time = now (UTC, from the clock service),
    // no BMS time, everything else empty or 0.
    DynamicData();

    QString serial;  // prefix, "-", number in decimal; "" while not read
    BaseInfo baseInfo;
    QList<int> cellBalance;  // per cell: 1 balancing, 0 not (64 entries once read)
    VersionData version;
    QDateTime time;  // host time at which the record was created, UTC
    // The BMS clock as read in this poll (local time); none while not read, which stands
    // for the unset value "1 January of year 0".
    std::optional<QDateTime> bmsTime;

    // Stores the list and derives maximum, minimum and their first indices (all 0 when empty).
    void setCellVoltage(QList<int> voltagesMv);
    // As setCellVoltage; a not-a-number reading never becomes an extreme after the first.
    void setTemperature(QList<double> temperaturesC);

    const QList<int>& cellVoltage() const { return _cellVoltage; }
    int cellVoltageMax() const { return _cellVoltageMax; }
    int cellVoltageMin() const { return _cellVoltageMin; }
    int cellVoltageMaxIndex() const { return _cellVoltageMaxIndex; }
    int cellVoltageMinIndex() const { return _cellVoltageMinIndex; }

    const QList<double>& temperature() const { return _temperature; }
    double temperatureMax() const { return _temperatureMax; }
    double temperatureMin() const { return _temperatureMin; }
    int temperatureMaxIndex() const { return _temperatureMaxIndex; }
    int temperatureMinIndex() const { return _temperatureMinIndex; }

    bool operator==(const DynamicData&) const = default;

private:
    QList<int> _cellVoltage;
    int _cellVoltageMax = 0;
    int _cellVoltageMin = 0;
    int _cellVoltageMaxIndex = 0;
    int _cellVoltageMinIndex = 0;
    QList<double> _temperature;
    double _temperatureMax = 0.0;
    double _temperatureMin = 0.0;
    int _temperatureMaxIndex = 0;
    int _temperatureMinIndex = 0;
};
