/*
 * Sends two zero bytes and reports the outcome in three states, so that a request that was never
 * sent stays distinct from one sent without a recognised reply.
 */
#include "model/bms_model/protocol/action/protocol_factory_reset.h"

#include "model/bms_model/protocol/action/reply_body.h"

QCoro::Task<BmsRestartCommandResult> ProtocolFactoryReset::bmsCommunicationOnce(std::optional<NoArg>)
{
    Bytes payload(2, 0);
    if (!co_await send(std::move(payload)))
        co_return BmsRestartCommandResult::sendFailed;
    const Bytes body = co_await receiveData();
    if (reply_body::hasCode(body, commandCode()) || reply_body::hasCode(body, kOtherReplyCode))
        co_return BmsRestartCommandResult::acknowledged;
    co_return BmsRestartCommandResult::unacknowledged;
}
