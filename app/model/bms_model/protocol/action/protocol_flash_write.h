#pragma once
#include <vector>

#include "model/bms_model/protocol/protocol_base.h"

// 0x04, answered by 0x14: writes [address, block length, data bytes ...] into flash. The
// Bluetooth module's framing puts the block length before the address.
class ProtocolFlashWrite : public ProtocolAction<bool, std::vector<qint64>> {
public:
    static constexpr std::uint8_t kCode = 0x04;
    static constexpr std::uint8_t kReplyCode = 0x14;
    explicit ProtocolFlashWrite(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<bool> bmsCommunicationOnce(std::optional<std::vector<qint64>> arg = std::nullopt) override;
};
