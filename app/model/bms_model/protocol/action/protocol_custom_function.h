/*
 * Declares a read whose argument selects the function; a missing or out-of-range number gives the
 * same empty result as a failed exchange, so callers cannot tell them apart.
 */
#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0xB1: the 32-bit value of custom function 1 to 4.
class ProtocolCustomFunction : public ProtocolAction<std::optional<std::uint32_t>, qint64> {
public:
    static constexpr std::uint8_t kCode = 0xB1;
    explicit ProtocolCustomFunction(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<std::uint32_t>> bmsCommunicationOnce(std::optional<qint64> arg = std::nullopt) override;
};
