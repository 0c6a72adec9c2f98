#include "model/bms_model/protocol/action/protocol_features_write.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<bool> ProtocolFeaturesWrite::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg || *arg < 0 || *arg > 0xFFFFFFFFll)
        co_return false;
    Bytes payload;
    appendU32be(payload, static_cast<std::uint32_t>(*arg));
    const auto data = co_await request_reply::responsePayload(*this, std::move(payload));
    // The echo, when sent, is not compared: the read-back verifies the word.
    co_return data && (data->empty() || data->size() == 4);
}
