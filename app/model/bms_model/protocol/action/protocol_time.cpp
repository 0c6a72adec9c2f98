#include "model/bms_model/protocol/action/protocol_time.h"

#include "model/bms_model/protocol/action/request_reply.h"

std::optional<Bytes> ProtocolTime::encode(const QDateTime& time)
{
    if (!time.isValid())
        return std::nullopt;
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    if (d.year() < 2000 || d.year() > 2255)
        return std::nullopt;
    return Bytes{static_cast<std::uint8_t>(d.year() - 2000), static_cast<std::uint8_t>(d.month()),
                 static_cast<std::uint8_t>(d.day()),          static_cast<std::uint8_t>(t.hour()),
                 static_cast<std::uint8_t>(t.minute()),       static_cast<std::uint8_t>(t.second())};
}

std::optional<QDateTime> ProtocolTime::decode(const Bytes& six)
{
    if (six.size() != 6)
        return std::nullopt;
    const int year = 2000 + six[0];
    const QDate date(year, six[1], six[2]);
    const QTime time(six[3], six[4], six[5]);
    // Month 13, 31 April or hour 24 would roll over in a calendar computation: refuse them.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime built(date, time, Qt::LocalTime);
    // A local time that does not exist (skipped by a daylight-saving change) shows other numbers.
    if (!built.isValid() || built.date() != date || built.time() != time)
        return std::nullopt;
    return built;
}

QCoro::Task<std::optional<QDateTime>> ProtocolTime::bmsCommunicationOnce(std::optional<QDateTime> arg)
{
    Bytes payload;
    if (arg) {
        auto encoded = encode(*arg);
        if (!encoded)
            co_return std::nullopt;
        payload = std::move(*encoded);
    }
    // The reply carries the BMS clock in exactly six bytes.
    const std::optional<Bytes> reply = co_await request_reply::responsePayload(*this, std::move(payload));
    if (!reply)
        co_return std::nullopt;
    co_return decode(*reply);
}
