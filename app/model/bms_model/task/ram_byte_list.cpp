#include "model/bms_model/task/ram_byte_list.h"

#include <QStringList>

namespace {
QString hexByte(qint64 value)
{
    const int byte = int(((value % 256) + 256) % 256);
    return QStringLiteral("0x") + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
}
} // namespace

QString ram_byte_list::text(const std::vector<qint64>& values)
{
    QStringList parts;
    parts.reserve(qsizetype(values.size()));
    for (qint64 v : values)
        parts << hexByte(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString ram_byte_list::text(const Bytes& bytes)
{
    return text(std::vector<qint64>(bytes.begin(), bytes.end()));
}
