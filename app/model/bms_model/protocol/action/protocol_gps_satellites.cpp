#include "model/bms_model/protocol/action/protocol_gps_satellites.h"

QCoro::Task<std::optional<int>> ProtocolGpsSatellites::bmsCommunicationOnce(std::optional<NoArg>)
{
    if (!co_await send({}))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    const auto data = protocolResponsePayload(body, commandCode());
    if (!data || data->size() < kMinPayload)
        co_return std::nullopt;
    co_return int((*data)[0]);
}
