#pragma once
// Values as the pack page reads them: times as ISO 8601 in UTC with milliseconds
// ("...T08:15:00.000Z"), bytes as a list of integers 0 to 255.
#include <string>

#include <QDateTime>

#include "core/bytes.h"
#include "core/json.h"

inline std::string packUtcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

inline Json packByteList(const Bytes& bytes)
{
    Json list = Json::array();
    for (auto byte : bytes)
        list.push_back(static_cast<int>(byte));
    return list;
}
