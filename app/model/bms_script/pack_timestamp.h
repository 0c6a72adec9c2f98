#pragma once
// Test times as packs give them: ISO 8601 calendar dates with an optional time and zone,
// held as microseconds since 1970-01-01 UTC and written back in one UTC form.
#include <optional>

#include <QString>

class PackTimestamp {
public:
    // A year of 4 to 6 digits (optionally signed), month and day with or without dashes;
    // then optionally "T" or a blank and hh[:mm[:ss[.fraction]]] with or without colons;
    // then optionally "Z" or an offset +hh[[:]mm]. A date alone is its local midnight and a
    // time without a zone is local time. None when the text is not such a time or names a
    // day or time of day that does not exist, or an instant outside a script Date's range
    // (100,000,000 days either side of 1970-01-01T00:00:00Z).
    static std::optional<qint64> parseMicros(const QString& text);
    // 2025-03-01T08:15:30.250Z; three more digits when the microseconds are not zero.
    static QString formatUtc(qint64 micros);
    // Milliseconds since 1970-01-01 UTC, cut (rounded down), never rounded up to the next.
    static qint64 toMillis(qint64 micros);
};
