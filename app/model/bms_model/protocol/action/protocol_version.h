#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"
#include "model/bms_model/version_data.h"

// 0x6A: hardware and firmware versions, the board type (memory map), feature bits and
// the software and hardware names.
class ProtocolVersion : public ProtocolAction<std::optional<VersionData>> {
public:
    static constexpr std::uint8_t kCode = 0x6A;
    explicit ProtocolVersion(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<VersionData>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;

    // Throws ShortReplyError for a payload shorter than 5 bytes.
    static VersionData decode(const Bytes& payload);
};
