#pragma once
// The events of the BMS event log, in the BMS's order, with their event codes and names.
#include <optional>

#include <QString>

class AppLocalizations;

enum class LogEvent {
    unknown,
    overVoltage,
    underVoltage,
    chargeOverCurrent,
    dischargeOverCurrent,
    dischargeOverload,
    chargeShort,
    dischargeShort,
    chargeHighTemperature,
    dischargeHighTemperature,
    chargeLowTemperature,
    chargeEffective,
    dischargeEffective,
    spiAbnormal,
    resetAbnormal,
    dischargeLowTemperature,
    mosHighTemperature,
    totalOverVoltage,
    totalUnderVoltage,
    insulationImpedanceLow,
    mosDamage,
    permanentProtection,
    packOpenCircuit,
    fullChargeCapacityUpdate,
    shakeWakeUp,
    humidityAlert,
    dropAlert,
    thermalRunaway,
};

inline constexpr int kLogEventCount = 28;

// The event of a BMS event code; unknown for a code the log does not define.
LogEvent intToLogEvent(int code);
// The BMS event code of an event; none for unknown.
std::optional<int> logEventCode(LogEvent event);
// The enumeration name, for example "overVoltage" (the JSON form of a log record).
QString logEventName(LogEvent event);
// "LogEvent." followed by the name.
QString logEventText(LogEvent event);
// The display name in the catalogue's language: "Over Voltage" / "过压".
QString logEventDisplayName(LogEvent event, const AppLocalizations& localizations);
