#pragma once
#include <optional>

#include "model/bms_model/download_data.h"
#include "model/bms_model/protocol/action/crc_and_write_state.h"
#include "model/bms_model/protocol/protocol_base.h"

// 0x06, answered by 0x16: has the written image checked against its description and
// reports the check's (and, on the Bluetooth module, the programming's) state.
class ProtocolFlashCheck : public ProtocolAction<std::optional<CrcAndWriteState>, DownloadData> {
public:
    static constexpr std::uint8_t kCode = 0x06;
    static constexpr std::uint8_t kReplyCode = 0x16;
    explicit ProtocolFlashCheck(BaseCommunication& communication, std::uint8_t commandCode = kCode)
        : ProtocolAction(communication, commandCode)
    {
    }

    QCoro::Task<std::optional<CrcAndWriteState>> bmsCommunicationOnce(std::optional<DownloadData> arg = std::nullopt) override;

    // Throws ShortReplyError for no payload and for a full-form payload of two bytes.
    static CrcAndWriteState decode(const Bytes& payload);
};
