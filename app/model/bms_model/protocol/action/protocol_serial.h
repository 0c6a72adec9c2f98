#pragma once
#include <optional>

#include <QString>
#include <QStringList>

#include "model/bms_model/protocol/protocol_base.h"

// 0xA6: the BMS serial number, a prefix and a 32-bit number shown as "prefix-number".
// Without an argument it reads; with [prefix, number text] it writes.
class ProtocolSerial : public ProtocolAction<std::optional<QString>, QStringList> {
public:
    static constexpr std::uint8_t kCode = 0xA6;
    static constexpr std::size_t kMaxPrefixBytes = 16;
    explicit ProtocolSerial(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<QString>> bmsCommunicationOnce(std::optional<QStringList> arg = std::nullopt) override;

    // Writes prefix and number; true when the BMS took them.
    QCoro::Task<bool> setSerial(QString prefix, qint64 number);

    // An optional sign, then decimal digits or "0x" and hex digits; none outside 0 to 2^32 - 1.
    static std::optional<std::uint32_t> parseNumber(const QString& text);

private:
    QCoro::Task<std::optional<QString>> read();
    QCoro::Task<std::optional<QString>> write(const QStringList& arg);
};
