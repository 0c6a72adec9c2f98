#include "model/bms_script/pack_timestamp.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {
constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr qint64 kJulianDayOf1970 = 2440588;
// The range of a script's Date: 100,000,000 days either side of 1970-01-01T00:00:00Z
// (-271821-04-20 to +275760-09-13), well inside what 64 bits of microseconds hold.
constexpr qint64 kMaxDays = 100000000;
constexpr qint64 kMaxMicros = kMaxDays * kMicrosPerDay;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

std::optional<qint64> PackTimestamp::parseMicros(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "([zZ]|([+-])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    auto number = [&](int group) { return match.captured(group).isEmpty() ? 0 : match.captured(group).toLongLong(); };
    const qint64 year = number(1);
    const int month = int(number(2));
    const int day = int(number(3));
    const int hour = int(number(4));
    const int minute = int(number(5));
    const int second = int(number(6));
    const QString fraction = match.captured(7);
    const qint64 micros = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00000")).left(6).toLongLong();
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The day must exist in its month: it survives a trip through the day count.
    qint64 checkYear = 0;
    int checkMonth = 0;
    int checkDay = 0;
    const qint64 days = daysFromCivil(year, month, std::max(day, 1));
    civilFromDays(days, checkYear, checkMonth, checkDay);
    if (day < 1 || checkMonth != month || checkDay != day)
        return std::nullopt;
    // A day past the range by more than a zone can shift it is refused before any sum.
    if (days < -kMaxDays - 1 || days > kMaxDays + 1)
        return std::nullopt;
    const auto inRange = [](qint64 value) -> std::optional<qint64> {
        if (value < -kMaxMicros || value > kMaxMicros)
            return std::nullopt;
        return value;
    };

    const qint64 secondsOfDay = hour * 3600 + minute * 60 + second;
    if (match.captured(8).isEmpty()) {
        // The day by its count, as for a time with a zone: QDate has no year 0 and counts
        // the years before it one off from ISO 8601.
        const QDate date = QDate::fromJulianDay(days + kJulianDayOf1970);
        const QDateTime local(date, QTime(hour, minute, second), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return inRange(local.toMSecsSinceEpoch() * 1000 + micros);
    }
    qint64 offsetSeconds = 0;
    if (!match.captured(9).isEmpty()) {
        const qint64 offsetHours = number(10);
        const qint64 offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    return inRange(days * kMicrosPerDay + (secondsOfDay - offsetSeconds) * kMicrosPerSecond + micros);
}

QString PackTimestamp::formatUtc(qint64 micros)
{
    const qint64 days = floorDiv(micros, kMicrosPerDay);
    const qint64 ofDay = micros - days * kMicrosPerDay;
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    const qint64 seconds = ofDay / kMicrosPerSecond;
    const qint64 sub = ofDay % kMicrosPerSecond;
    QString yearText;
    if (year >= 0 && year <= 9999)
        yearText = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    else
        yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+"))
            + QStringLiteral("%1").arg(year < 0 ? -year : year, 6, 10, QLatin1Char('0'));
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(yearText)
                       .arg(month, 2, 10, QLatin1Char('0'))
                       .arg(day, 2, 10, QLatin1Char('0'))
                       .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                       .arg(sub / 1000, 3, 10, QLatin1Char('0'));
    if (sub % 1000 != 0)
        text += QStringLiteral("%1").arg(sub % 1000, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

qint64 PackTimestamp::toMillis(qint64 micros) { return floorDiv(micros, 1000); }
