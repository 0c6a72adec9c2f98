#pragma once
#include <optional>

#include "model/bms_model/iot_status.h"
#include "model/bms_model/protocol/protocol_base.h"

// 0xAF: the IoT link's signal byte and, when sent, its state byte.
class ProtocolIotStatus : public ProtocolAction<std::optional<IotStatus>> {
public:
    static constexpr std::uint8_t kCode = 0xAF;
    explicit ProtocolIotStatus(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<IotStatus>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
