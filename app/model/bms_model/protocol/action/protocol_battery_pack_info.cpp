/*
 * Turns one reply payload into a BatteryPackInfo whose numbers are kept as display strings. The
 * first eleven bytes sit at fixed offsets; after them a running offset takes over, because the
 * cell model text varies in length. A failed exchange gives none, while a payload that ends too
 * early throws from decode.
 */
#include "model/bms_model/protocol/action/protocol_battery_pack_info.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

namespace {
// Reads at most size bytes from at, stopping after a zero byte; at moves past what was
// read (the zero included). A payload that ends first is too short.
Bytes readText(const ReplyReader& r, std::size_t& at, std::size_t size)
{
    Bytes text;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = r.u8(at);
        ++at;
        if (byte == 0)
            break;
        text.push_back(byte);
    }
    return text;
}
} // namespace

BatteryPackInfo ProtocolBatteryPackInfo::decode(const Bytes& payload)
{
    const ReplyReader r(payload, "pack information reply");
    BatteryPackInfo p;
    // The raw values count tens of mV or mA: 5120 becomes "51200mV". Widening to 32 bits leaves
    // room for 65535 * 10.
    const auto tenfold = [&r](std::size_t at, const char* unit) {
        return QString::number(std::uint32_t(r.u16be(at)) * 10) + QLatin1String(unit);
    };
    p.designVoltage = tenfold(0, "mV");
    p.designMaxVoltage = tenfold(2, "mV");
    p.designMinVoltage = tenfold(4, "mV");
    p.designDischargeCurrent = tenfold(6, "mA");
    p.designChargeCurrent = tenfold(8, "mA");
    const std::size_t cellModelSize = r.u8(10);
    // From here each position depends on the text before it: a model of "AB" and a zero, with size
    // 5, moves at from 11 to 14, where the series count is read.
    std::size_t at = 11;
    p.cellModel = reply_body::latin1(readText(r, at, cellModelSize));
    p.cellSeriesCount = QString::number(r.u8(at));
    p.cellParallelCount = QString::number(r.u8(at + 1));
    p.estimatedCycleCount = QString::number(r.u16be(at + 2));
    p.cellExpectedLifespan = QString::number(r.u8(at + 4));
    at += 5;
    p.firstUseDate = reply_body::latin1(readText(r, at, kFirstUseDateSize));
    return p;
}

QCoro::Task<std::optional<BatteryPackInfo>> ProtocolBatteryPackInfo::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::data(*this, {}, commandCode());
    if (!data)
        co_return std::nullopt;
    co_return decode(*data);
}
