#pragma once
#include <optional>

#include "model/bms_model/protocol/protocol_base.h"

// 0xAE: the number of GPS satellites in use, the first byte of a 19-byte fix record.
class ProtocolGpsSatellites : public ProtocolAction<std::optional<int>> {
public:
    static constexpr std::uint8_t kCode = 0xAE;
    static constexpr std::size_t kMinPayload = 19;
    explicit ProtocolGpsSatellites(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<int>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;
};
