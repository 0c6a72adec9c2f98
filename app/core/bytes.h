#pragma once
// Byte lists as the protocol layers pass them around.
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

using Bytes = std::vector<std::uint8_t>;

inline QByteArray toQByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

inline Bytes toBytes(const QByteArray& data)
{
    return Bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                 reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size());
}

// "3A 03 06" style text, for log lines and test failure messages.
QString toHex(const Bytes& bytes);
// Parses "3A0306" or "3A 03 06"; throws std::invalid_argument on anything else.
Bytes fromHex(const QString& text);
