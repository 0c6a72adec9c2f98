#include "model/bms_model/protocol/action/protocol_log_clear.h"

#include "model/bms_model/protocol/action/guard_words.h"
#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<bool>> ProtocolLogClear::bmsCommunicationOnce(std::optional<NoArg>)
{
    Bytes payload;
    appendU16be(payload, guard_words::b());
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    if (!reply_body::hasCode(body, commandCode()))
        co_return std::nullopt;
    co_return true;
}
