/*
 * Reads or writes the serial number through one command code: an empty request asks for it, a
 * 20-byte payload sets it. Both directions put a big-endian 32-bit number before the prefix, and
 * both return the joined text. setSerial goes through the write path with its number as text, so
 * parseNumber checks its range too.
 */
#include "model/bms_model/protocol/action/protocol_serial.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

std::optional<std::uint32_t> ProtocolSerial::parseNumber(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') && text[i + 1] == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign or a bare "0x" has no digits and ends here.
    if (i >= text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot overflow: "4294967296" fails at its last digit.
        value = value * base + digit;
        if (value > 0xFFFFFFFFull)
            return std::nullopt; // stays out of range whatever follows
    }
    // "-0" passes as 0, "-1" does not.
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

QCoro::Task<std::optional<QString>> ProtocolSerial::bmsCommunicationOnce(std::optional<QStringList> arg)
{
    if (!arg)
        co_return co_await read();
    co_return co_await write(*arg);
}

QCoro::Task<std::optional<QString>> ProtocolSerial::read()
{
    const auto data = co_await request_reply::data(*this, {}, commandCode());
    if (!data || data->size() < 4)
        co_return std::nullopt;
    const std::uint32_t number = ReplyReader(*data, "serial number reply").u32be(0);
    const auto prefix = reply_body::decodeUtf8(reply_body::untilZero(*data, 4));
    if (!prefix)
        throw ReplyFormatError("serial number prefix is not valid UTF-8");
    co_return *prefix + QLatin1Char('-') + QString::number(number);
}

QCoro::Task<std::optional<QString>> ProtocolSerial::write(const QStringList& arg)
{
    if (arg.size() < 2)
        co_return std::nullopt;
    // The limit counts UTF-8 bytes, not characters: nine two-byte letters make 18 bytes and are
    // refused.
    const QByteArray prefix = arg[0].toUtf8();
    const auto number = parseNumber(arg[1]);
    if (!number || std::size_t(prefix.size()) > kMaxPrefixBytes)
        co_return std::nullopt;
    Bytes payload;
    appendU32be(payload, *number);
    // Zeros pad a shorter prefix; one of 16 bytes fills the field and has no zero after it.
    payload.resize(4 + kMaxPrefixBytes, 0);
    std::copy(prefix.begin(), prefix.end(), payload.begin() + 4);
    const auto reply = co_await request_reply::data(*this, std::move(payload), commandCode());
    if (!reply)
        co_return std::nullopt;
    // Built from the arguments, not from the reply: number text "0x10" comes back as "16".
    co_return arg[0] + QLatin1Char('-') + QString::number(*number);
}

QCoro::Task<bool> ProtocolSerial::setSerial(QString prefix, qint64 number)
{
    QStringList arg;
    arg << prefix << QString::number(number);
    const auto result = co_await bmsCommunicationOnce(std::move(arg));
    co_return result.has_value();
}
