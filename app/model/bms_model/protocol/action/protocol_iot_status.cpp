#include "model/bms_model/protocol/action/protocol_iot_status.h"

QCoro::Task<std::optional<IotStatus>> ProtocolIotStatus::bmsCommunicationOnce(std::optional<NoArg>)
{
    if (!co_await send({}))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    const auto data = protocolResponsePayload(body, commandCode());
    if (!data || data->empty())
        co_return std::nullopt;
    IotStatus status;
    status.rssi = (*data)[0];
    if (data->size() >= 2)
        status.state = (*data)[1];
    co_return status;
}
