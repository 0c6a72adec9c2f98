#include "model/bms_model/protocol/action/protocol_log_read.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<BmsLog>> ProtocolLogRead::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg)
        co_return std::nullopt;
    Bytes payload;
    appendU16be(payload, static_cast<std::uint32_t>(*arg & 0xFFFF));
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    if (!reply_body::hasCode(body, commandCode()))
        co_return std::nullopt;
    if (reply_body::declaredLength(body) == 0)
        co_return BmsLog::endOfLog();
    // Throws ShortReplyError for fewer than 8 bytes.
    co_return BmsLog::fromPayload(reply_body::data(body));
}
