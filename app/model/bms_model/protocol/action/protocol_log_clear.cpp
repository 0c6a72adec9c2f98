/*
 * Sends a 16-bit guard word as the payload of the clear command. The result is true or none, never
 * false, and the reply's data is not examined.
 */
#include "model/bms_model/protocol/action/protocol_log_clear.h"

#include "model/bms_model/protocol/action/guard_words.h"
#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<bool>> ProtocolLogClear::bmsCommunicationOnce(std::optional<NoArg>)
{
    Bytes payload;
    appendU16be(payload, guard_words::b());
    const auto reply = co_await request_reply::data(*this, std::move(payload), commandCode());
    if (!reply)
        co_return std::nullopt;
    co_return true;
}
