/*
 * Ties the text exchange inherited from ProtocolBatteryText to one command code and field width;
 * the constructor defaults let a caller substitute either without a new class.
 */
#pragma once
#include "model/bms_model/protocol/action/protocol_battery_text.h"

// 0xAC: the BMS model, a field of 24 bytes.
class ProtocolBatteryBmsModel : public ProtocolBatteryText {
public:
    static constexpr std::uint8_t kCode = 0xAC;
    static constexpr std::size_t kFieldSize = 24;
    explicit ProtocolBatteryBmsModel(BaseCommunication& communication, std::uint8_t commandCode = kCode,
                                     std::size_t fieldSize = kFieldSize)
        : ProtocolBatteryText(communication, commandCode, fieldSize)
    {
    }
};
