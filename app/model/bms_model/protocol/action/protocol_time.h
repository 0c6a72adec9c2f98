#pragma once
#include <optional>

#include <QDateTime>

#include "model/bms_model/protocol/protocol_base.h"

// 0xA4: reads the BMS clock, or sets it (the argument, in local time) and returns the
// clock the BMS sends back. Years 2000 to 2255 only: the BMS keeps year - 2000 in a byte.
class ProtocolTime : public ProtocolAction<std::optional<QDateTime>, QDateTime> {
public:
    static constexpr std::uint8_t kCode = 0xA4;
    explicit ProtocolTime(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<QDateTime>> bmsCommunicationOnce(std::optional<QDateTime> arg = std::nullopt) override;

    // The six time bytes of a local date-time, or none outside the years 2000 to 2255.
    static std::optional<Bytes> encode(const QDateTime& time);
    // The local date-time of six bytes, or none when they are no real date and time.
    static std::optional<QDateTime> decode(const Bytes& six);
};
