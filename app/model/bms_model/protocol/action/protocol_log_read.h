#pragma once
#include <optional>

#include "model/bms_model/bms_log.h"
#include "model/bms_model/protocol/protocol_base.h"

// 0x65: one event log record by index; a reply without data marks the end of the log.
class ProtocolLogRead : public ProtocolAction<std::optional<BmsLog>, qint64> {
public:
    static constexpr std::uint8_t kCode = 0x65;
    explicit ProtocolLogRead(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<BmsLog>> bmsCommunicationOnce(std::optional<qint64> arg = std::nullopt) override;
};
