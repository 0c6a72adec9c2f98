#include "core/bytes.h"

#include <stdexcept>

QString toHex(const Bytes& bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size() * 3));
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[bytes[i] >> 4]);
        out += QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return out;
}

Bytes fromHex(const QString& text)
{
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    if (compact.size() % 2 != 0)
        throw std::invalid_argument("hex text has an odd number of digits");
    Bytes out;
    out.reserve(static_cast<std::size_t>(compact.size() / 2));
    for (qsizetype i = 0; i < compact.size(); i += 2) {
        bool ok = false;
        const uint value = compact.mid(i, 2).toUInt(&ok, 16);
        if (!ok)
            throw std::invalid_argument("hex text has a character that is not a hex digit");
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}
