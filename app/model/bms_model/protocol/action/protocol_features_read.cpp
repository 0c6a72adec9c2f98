#include "model/bms_model/protocol/action/protocol_features_read.h"

#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<std::uint32_t>> ProtocolFeaturesRead::bmsCommunicationOnce(std::optional<NoArg>)
{
    if (!co_await send({}))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    const auto data = protocolResponsePayload(body, commandCode());
    if (!data || data->size() != 4)
        co_return std::nullopt;
    co_return ReplyReader(*data).u32be(0);
}
