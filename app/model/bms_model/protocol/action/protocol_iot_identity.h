#pragma once
#include <optional>

#include "model/bms_model/iot_identity.h"
#include "model/bms_model/protocol/protocol_base.h"

// 0xAD: the IoT product and device id. The BMS sends three zero-terminated fields, either
// in fixed widths of 16, 16 and 48 bytes or packed one after another.
class ProtocolIotIdentity : public ProtocolAction<std::optional<IotIdentity>> {
public:
    static constexpr std::uint8_t kCode = 0xAD;
    static constexpr std::size_t kFixedLayoutSize = 80;
    static constexpr std::size_t kMaxFieldText = 128;
    explicit ProtocolIotIdentity(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<IotIdentity>> bmsCommunicationOnce(std::optional<NoArg> arg = std::nullopt) override;

    static std::optional<IotIdentity> decode(const Bytes& payload);

private:
    static std::optional<std::optional<IotIdentity>> decodeFixed80(const Bytes& payload);
    static std::optional<IotIdentity> parseFields(const Bytes& payload, bool fixedWidths);
};
