#pragma once
#include <optional>

#include <QString>

#include "model/bms_model/protocol/protocol_base.h"

// One battery identity text kept by the BMS in a field of fieldSize ASCII bytes, padded
// with zeros. Without an argument it reads the text; with one it writes it.
class ProtocolBatteryText : public ProtocolAction<std::optional<QString>, QString> {
public:
    ProtocolBatteryText(BaseCommunication& communication, std::uint8_t commandCode, std::size_t fieldSize)
        : ProtocolAction(communication, commandCode), _fieldSize(fieldSize)
    {
    }

    std::size_t fieldSize() const { return _fieldSize; }

    QCoro::Task<std::optional<QString>> bmsCommunicationOnce(std::optional<QString> arg = std::nullopt) override;

    // The field bytes of text, or none for a non-ASCII character or a text too long.
    std::optional<Bytes> _encode(const QString& text) const;

private:
    std::size_t _fieldSize;
};
