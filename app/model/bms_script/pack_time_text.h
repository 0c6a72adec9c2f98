#pragma once
// Times as the pack page reads them: ISO 8601 in UTC with milliseconds ("...T08:15:00.000Z").
#include <string>

#include <QDateTime>

inline std::string packUtcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}
