/*
 * Reads or writes a fixed-width text with one coroutine: the argument decides whether the request
 * carries an encoded field or nothing.
 */
#include "model/bms_model/protocol/action/protocol_battery_text.h"

#include "model/bms_model/protocol/action/reply_body.h"

std::optional<Bytes> ProtocolBatteryText::_encode(const QString& text) const
{
    Bytes field;
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return std::nullopt;
        field.push_back(static_cast<std::uint8_t>(c.unicode()));
    }
    // A text that fills the field exactly is accepted and then has no terminating zero.
    if (field.size() > _fieldSize)
        return std::nullopt;
    field.resize(_fieldSize, 0);
    return field;
}

QCoro::Task<std::optional<QString>> ProtocolBatteryText::bmsCommunicationOnce(std::optional<QString> arg)
{
    Bytes payload;
    if (arg) {
        auto field = _encode(*arg);
        if (!field)
            co_return std::nullopt;
        payload = std::move(*field);
    }
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    if (body.size() <= 2 || body[0] != commandCode())
        co_return std::nullopt;
    // A write returns the caller's own text once the reply carries the command code; it does not
    // show what the BMS stored.
    if (arg)
        co_return QString(*arg);
    // Three bytes precede the field, so a 24-byte field needs a body of at least 27.
    if (reply_body::declaredLength(body) < _fieldSize || body.size() < 3 + _fieldSize)
        co_return std::nullopt;
    const Bytes field(body.begin() + 3, body.begin() + 3 + static_cast<std::ptrdiff_t>(_fieldSize));
    const Bytes text = reply_body::untilZero(field);
    for (std::uint8_t byte : text) {
        if (byte > 127)
            co_return std::nullopt;
    }
    co_return reply_body::latin1(text);
}
