#pragma once
#include <optional>
#include <QList>

#include "model/bms_model/protocol/protocol_base.h"

// 0xA1: the cell voltages in mV. An argument, when given, is sent as the payload.
class ProtocolCellVoltage : public ProtocolAction<std::optional<QList<int>>, Bytes> {
public:
    static constexpr std::uint8_t kCode = 0xA1;
    explicit ProtocolCellVoltage(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<QList<int>>> bmsCommunicationOnce(std::optional<Bytes> arg = std::nullopt) override;
};
