#pragma once
// One record of the BMS event log with its value and location already formatted.
#include <cstdint>

#include <QDateTime>
#include <QString>

#include "core/bytes.h"
#include "core/json.h"
#include "model/bms_model/log_event.h"
#include "model/bms_model/transfer_status.h"

class AppLocalizations;

class BmsLog {
public:
    // The BMS's wall-clock time of the event, to the hour, with no zone: the fields are held
    // in a UTC date-time so that no hour is missing or repeated (daylight saving).
    QDateTime time;
    LogEvent event = LogEvent::unknown;
    QString value;
    QString location;
    TransferStatus status = TransferStatus::error;  // the log-read task sets it
    bool isOver = false;                            // true only for the end-of-log marker

    // Decodes the payload of a log reply: year - 2000, month, day, hour, event code,
    // location, value (BE 16-bit). Date and hour out of range roll over as on a calendar.
    // Throws ShortReplyError for a payload of fewer than 8 bytes.
    static BmsLog fromPayload(const Bytes& payload);
    // The record that marks the end of the log (a reply with no payload).
    static BmsLog endOfLog();

    // The wall-clock date-time year-month-day hour:00:00 (see time), carrying values out of range into the
    // next larger unit (month 13 is January of the next year, day 0 the last day of the
    // month before, hour 24 the next day).
    static QDateTime rolledOverTime(int year, int month, int day, int hour);

    // The value text of an event code ("3300mV", "25.0℃", "unknown" for an unknown code).
    static QString intToValue(int code, std::uint16_t value);
    // The location text of an event code ("3", "3G", "3times").
    static QString intToLocation(int code, std::uint8_t location);

    // The event's display name in the catalogue's language.
    static QString logEventToString(LogEvent event, const AppLocalizations& localizations);
    // The same in the active language.
    static QString logEventToString(LogEvent event);

    // {"time": "2024-05-06T07:00:00.000" (local, no zone), "event": name, "value", "location"}
    Json toJson() const;

    bool operator==(const BmsLog&) const = default;
};
