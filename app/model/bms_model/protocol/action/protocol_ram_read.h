#pragma once
#include <optional>
#include <vector>

#include "model/bms_model/protocol/protocol_base.h"

// 0x10, answered by 0x11: reads [start, length] of the configuration RAM (1 to 128 bytes,
// not past address 65535).
class ProtocolRamRead : public ProtocolAction<std::optional<Bytes>, std::vector<qint64>> {
public:
    static constexpr std::uint8_t kCode = 0x10;
    static constexpr std::uint8_t kReplyCode = 0x11;
    static constexpr qint64 kMaxLength = 128;
    explicit ProtocolRamRead(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<Bytes>> bmsCommunicationOnce(std::optional<std::vector<qint64>> arg = std::nullopt) override;

    // start 0 to 65535, length 1 to 128, start + length at most 65536.
    static bool validRange(qint64 start, qint64 length)
    {
        return start >= 0 && start <= 65535 && length >= 1 && length <= kMaxLength && start + length <= 65536;
    }
};
