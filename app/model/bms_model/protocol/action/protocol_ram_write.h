#pragma once
#include <optional>
#include <vector>

#include "model/bms_model/protocol/protocol_base.h"

// 0x12, answered by 0x13: writes [start, length, byte 1 ... byte length] into the
// configuration RAM. True when the BMS echoes the start address.
class ProtocolRamWrite : public ProtocolAction<std::optional<bool>, std::vector<qint64>> {
public:
    static constexpr std::uint8_t kCode = 0x12;
    static constexpr std::uint8_t kReplyCode = 0x13;
    explicit ProtocolRamWrite(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<bool>> bmsCommunicationOnce(std::optional<std::vector<qint64>> arg = std::nullopt) override;
};
