#pragma once
#include <optional>
#include <QList>

#include "model/bms_model/protocol/protocol_base.h"

// 0xA5: the balancing state of 64 cells, flag i = bit i of one 64-bit word.
class ProtocolBalance : public ProtocolAction<std::optional<QList<int>>> {
public:
    static constexpr std::uint8_t kCode = 0xA5;
    explicit ProtocolBalance(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<QList<int>>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
