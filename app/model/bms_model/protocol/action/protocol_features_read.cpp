/*
 * Requests the feature word with an empty payload and gives none unless exactly four bytes, read
 * as big-endian, come back.
 */
#include "model/bms_model/protocol/action/protocol_features_read.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<std::uint32_t>> ProtocolFeaturesRead::bmsCommunicationOnce(std::optional<NoArg>)
{
    const auto data = co_await request_reply::responsePayload(*this, {});
    if (!data || data->size() != 4)
        co_return std::nullopt;
    co_return ReplyReader(*data).u32be(0);
}
