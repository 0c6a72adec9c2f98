#pragma once
#include "model/bms_model/protocol/protocol_base.h"

// 0x09: sets the time-out of the Bluetooth module's firmware update, which arms it.
class ProtocolOtaTimeout : public ProtocolAction<bool, qint64> {
public:
    static constexpr std::uint8_t kCode = 0x09;
    explicit ProtocolOtaTimeout(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<bool> bmsCommunicationOnce(std::optional<qint64> arg = std::nullopt) override;
};
