/*
 * Sends four zero bytes and guard word A, then tells a failed send from a missing answer.
 */
#include "model/bms_model/protocol/action/protocol_reset.h"

#include "model/bms_model/protocol/action/guard_words.h"
#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<BmsRestartCommandResult> ProtocolReset::bmsCommunicationOnce(std::optional<NoArg>)
{
    Bytes payload(4, 0);
    appendU16be(payload, guard_words::a());
    if (!co_await send(std::move(payload)))
        co_return BmsRestartCommandResult::sendFailed;
    // No frame after all polls gives an empty body; that or another code counts as unacknowledged,
    // since the send itself succeeded.
    const Bytes body = co_await receiveData();
    if (reply_body::hasCode(body, commandCode()))
        co_return BmsRestartCommandResult::acknowledged;
    co_return BmsRestartCommandResult::unacknowledged;
}
