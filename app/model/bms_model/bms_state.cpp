/*
 * Unpacks a 32-bit BMS status word into one int member per flag. One table pairs a bit with a name
 * and a pointer to the member, and the constructor, the lookup by bit and the developer text all
 * walk it, so a new row reaches all three.
 */
#include "model/bms_model/bms_state.h"

#include <QStringList>

const std::array<BmsState::Flag, BmsState::kFlagCount>& BmsState::flags()
{
    // The number of rows must equal kFlagCount: too many do not compile, while too few leave rows
    // with a null member pointer that the constructor would write through.
    static const std::array<Flag, kFlagCount> table{{
        {0, "overVoltage", &BmsState::overVoltage},
        {1, "underVoltage", &BmsState::underVoltage},
        {2, "dischargeOvercurrent", &BmsState::dischargeOvercurrent},
        {3, "dischargeOverload", &BmsState::dischargeOverload},
        {4, "chargeOvercurrent", &BmsState::chargeOvercurrent},
        {5, "shortCircuit", &BmsState::shortCircuit},
        {6, "permanentError", &BmsState::permanentError},
        {8, "lowTemperatureCharging", &BmsState::lowTemperatureCharging},
        {9, "highTemperatureCharging", &BmsState::highTemperatureCharging},
        {10, "lowTemperatureDischarging", &BmsState::lowTemperatureDischarging},
        {11, "highTemperatureDischarging", &BmsState::highTemperatureDischarging},
        {12, "totalVoltageTooHigh", &BmsState::totalVoltageTooHigh},
        {13, "totalVoltageTooLow", &BmsState::totalVoltageTooLow},
        {14, "largeVoltageDifference", &BmsState::largeVoltageDifference},
        {15, "lowInsulationResistance", &BmsState::lowInsulationResistance},
        {16, "mosHighTemperature", &BmsState::mosHighTemperature},
        {17, "analogFrontEndCommunicationError", &BmsState::analogFrontEndCommunicationError},
        {18, "e2promError", &BmsState::e2promError},
        {19, "rtcError", &BmsState::rtcError},
        {20, "dischargeMosDamage", &BmsState::dischargeMosDamage},
        {21, "chargeMosDamage", &BmsState::chargeMosDamage},
        {22, "prechargeMosDamage", &BmsState::prechargeMosDamage},
        {23, "reserved", &BmsState::reserved},
        {24, "dischargeMos", &BmsState::dischargeMos},
        {25, "chargeMos", &BmsState::chargeMos},
        {26, "prechargeMos", &BmsState::prechargeMos},
        {28, "vibrationStateWithin5Seconds", &BmsState::vibrationStateWithin5Seconds},
        {29, "chargingSignal", &BmsState::chargingSignal},
        {30, "dischargingSignal", &BmsState::dischargingSignal},
    }};
    return table;
}

BmsState::BmsState(std::uint32_t word) : statusWord(word)
{
    // The word 0x01000002 has bits 1 and 24 set, so underVoltage and dischargeMos become 1 and the
    // other flags 0.
    for (const Flag& flag : flags())
        this->*flag.member = static_cast<int>((word >> flag.bit) & 1u);
}

int BmsState::flagAt(int bit) const
{
    // The bit cannot serve as the row index, because the table skips bits: row 7 holds bit 8. A
    // result of 0 means either a clear flag or a bit without one.
    for (const Flag& flag : flags()) {
        if (flag.bit == bit)
            return this->*flag.member;
    }
    return 0;
}

QString BmsState::toString() const
{
    QStringList parts;
    for (const Flag& flag : flags()) {
        // The developer text has always spelt these two labels this way; kept for log readers.
        const char* label = flag.name;
        // Only this text differs; the table's name, which is also a key elsewhere, keeps its own
        // spelling.
        if (flag.bit == 2)
            label = "dichargeOvercurrent";
        else if (flag.bit == 3)
            label = "dichargeOverload";
        parts << QStringLiteral("%1: %2").arg(QLatin1String(label)).arg(this->*flag.member);
    }
    return parts.join(QStringLiteral(", "));
}
