/*
 * Joins a send and the wait for its reply into one exchange, folding a failed send, an absent
 * reply and a wrong code into nullopt.
 */
#include "model/bms_model/protocol/action/request_reply.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/protocol_base.h"

namespace request_reply {

QCoro::Task<std::optional<Bytes>> data(ProtocolBase& action, Bytes payload, std::uint8_t replyCode, bool isOta)
{
    if (!co_await action.send(std::move(payload), isOta))
        co_return std::nullopt;
    const Bytes body = co_await action.receiveData(isOta);
    if (!reply_body::hasCode(body, replyCode))
        co_return std::nullopt;
    // May be empty yet present: the reply came without data, which ProtocolLogRead tells apart
    // from nullopt.
    co_return reply_body::data(body);
}

QCoro::Task<std::optional<Bytes>> responsePayload(ProtocolBase& action, Bytes payload)
{
    if (!co_await action.send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await action.receiveData();
    co_return protocolResponsePayload(body, action.commandCode());
}

} // namespace request_reply
