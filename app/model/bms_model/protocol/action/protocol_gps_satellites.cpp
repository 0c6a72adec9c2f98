/*
 * Takes the satellite count from the first byte, but gives none when the record is shorter than
 * kMinPayload.
 */
#include "model/bms_model/protocol/action/protocol_gps_satellites.h"

#include "model/bms_model/protocol/action/request_reply.h"

QCoro::Task<std::optional<int>> ProtocolGpsSatellites::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::responsePayload(*this, {});
    if (!data || data->size() < kMinPayload)
        co_return std::nullopt;
    co_return int((*data)[0]);
}
