/*
 * Requests the base information and decodes the reply by fixed byte offsets. The exchange is kept
 * apart from decode, which works on the payload alone. Replies differ in length: the leading
 * fields are read from each one, the later blocks according to its size.
 */
#include "model/bms_model/protocol/action/protocol_base_info.h"

#include "model/bms_model/protocol/action/protocol_temperature.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

BaseInfo ProtocolBaseInfo::decode(const Bytes& payload)
{
    const ReplyReader r(payload, "base information reply");
    BaseInfo info;
    // Comes before the length tests, so a block that the reply does not reach keeps the state set
    // here.
    info.setOptionalBlocksAbsent();
    info.voltageMv = r.u32be(0);
    // The one field read as signed: FF FF FF 9C stands for -100 mA.
    info.currentMa = r.s32be(4);
    info.batteryStatus = BmsState(r.u32be(8));
    info.socPercent = r.u8(12);
    info.remainingCapacityMah = r.u32be(13);
    info.fullChargeCapacityMah = r.u32be(17);
    info.designCapacityMah = r.u32be(21);
    info.highestTemperatureC = ProtocolTemperature::celsiusFromDeciKelvin(r.u16be(25));
    info.lowestTemperatureC = ProtocolTemperature::celsiusFromDeciKelvin(r.u16be(27));
    info.mosTemperatureC = ProtocolTemperature::celsiusFromDeciKelvin(r.u16be(29));
    // Each block is read only if the payload reaches its end, so a shorter reply still yields its
    // leading fields. A new field must lie within the end that guards it.
    if (payload.size() >= kBlockAEnd) {
        info.cycleCount = r.u16be(31);
        info.maxUnchargedTimeHours = r.u16be(33);
    }
    if (payload.size() >= kBlockBEnd) {
        info.resistanceBPlusOhm = r.u16be(35);
        info.resistanceBMinusOhm = r.u16be(37);
    }
    // The last field of this block takes bytes 68 and 69, so the block needs a payload of 70
    // bytes.
    if (payload.size() >= kBlockCEnd) {
        info.sohPercent = r.u8(39);
        info.totalDischargeEnergyWh = r.u32be(40);
        info.totalDischargeCapacityMah = r.u32be(44);
        info.deepDischargeCount = r.u16be(48);
        info.extremeHighTemperatureMinutes = r.u32be(50);
        info.extremeLowTemperatureMinutes = r.u32be(54);
        info.extremeHighChargeTemperatureMinutes = r.u32be(58);
        info.extremeLowChargeTemperatureMinutes = r.u32be(62);
        info.batteryResistanceMilliohm = r.u16be(66);
        info.selfDischargeRateHundredthPercentPerDay = r.u16be(68);
    }
    return info;
}

QCoro::Task<std::optional<BaseInfo>> ProtocolBaseInfo::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::data(*this, {}, commandCode());
    if (!data)
        co_return std::nullopt;
    co_return decode(*data);
}
