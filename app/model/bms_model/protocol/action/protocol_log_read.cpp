#include "model/bms_model/protocol/action/protocol_log_read.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<BmsLog>> ProtocolLogRead::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg)
        co_return std::nullopt;
    Bytes payload;
    appendU16be(payload, static_cast<std::uint32_t>(*arg & 0xFFFF));
    const auto data = co_await request_reply::data(*this, std::move(payload), commandCode());
    if (!data)
        co_return std::nullopt;
    // A received reply's data is exactly its declared length: none marks the end of the log.
    if (data->empty())
        co_return BmsLog::endOfLog();
    // Throws ShortReplyError for fewer than 8 bytes.
    co_return BmsLog::fromPayload(*data);
}
