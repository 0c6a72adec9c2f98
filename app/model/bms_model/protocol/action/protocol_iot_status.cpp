/*
 * Reads one or two status bytes; a one-byte reply is still valid and leaves state as IotStatus
 * initialises it, while an empty one gives none.
 */
#include "model/bms_model/protocol/action/protocol_iot_status.h"

#include "model/bms_model/protocol/action/request_reply.h"

QCoro::Task<std::optional<IotStatus>> ProtocolIotStatus::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::responsePayload(*this, {});
    if (!data || data->empty())
        co_return std::nullopt;
    IotStatus status;
    status.rssi = (*data)[0];
    if (data->size() >= 2)
        status.state = (*data)[1];
    co_return status;
}
