/*
 * Decodes a reply of one count byte and that many big-endian words, each converted to degrees
 * Celsius.
 */
#include "model/bms_model/protocol/action/protocol_temperature.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<QList<double>>> ProtocolTemperature::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::data(*this, {}, commandCode());
    if (!data)
        co_return std::nullopt;
    // The count is trusted without a length test: a short reply is an error.
    const ReplyReader reader(*data, "temperature reply");
    const std::size_t count = reader.u8(0);
    QList<double> temperatures;
    temperatures.reserve(count);
    // Three sensors need 1 + 2 * 3 = 7 bytes; with fewer, u16be throws and no partial list is
    // returned.
    for (std::size_t i = 0; i < count; ++i)
        temperatures.push_back(celsiusFromDeciKelvin(reader.u16be(1 + 2 * i)));
    co_return temperatures;
}
