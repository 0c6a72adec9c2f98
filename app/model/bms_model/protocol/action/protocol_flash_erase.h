#pragma once
#include "model/bms_model/protocol/protocol_base.h"

// 0x03, answered by 0x03 or 0x13: erases the flash page at an address. Goes over the
// Bluetooth firmware-transfer channel where the transport has one.
class ProtocolFlashErase : public ProtocolAction<bool, qint64> {
public:
    static constexpr std::uint8_t kCode = 0x03;
    static constexpr std::uint8_t kOtherReplyCode = 0x13;
    explicit ProtocolFlashErase(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<bool> bmsCommunicationOnce(std::optional<qint64> arg = std::nullopt) override;
};
