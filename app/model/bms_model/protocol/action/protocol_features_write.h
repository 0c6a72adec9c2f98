/*
 * Declares the write half of the feature word exchange; the 64-bit signed argument holds the full
 * unsigned range and lets out-of-range values be refused.
 */
#pragma once
#include "model/bms_model/protocol/protocol_base.h"

// 0xB0: writes the 32-bit feature word (0 to 4294967295).
class ProtocolFeaturesWrite : public ProtocolAction<bool, qint64> {
public:
    static constexpr std::uint8_t kCode = 0xB0;
    explicit ProtocolFeaturesWrite(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<bool> bmsCommunicationOnce(std::optional<qint64> arg = std::nullopt) override;
};
