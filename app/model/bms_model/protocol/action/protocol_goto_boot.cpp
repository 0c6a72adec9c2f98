#include "model/bms_model/protocol/action/protocol_goto_boot.h"

#include "model/bms_model/protocol/action/reply_body.h"

QCoro::Task<std::optional<bool>> ProtocolGotoBoot::bmsCommunicationOnce(std::optional<int> arg)
{
    if (!arg)
        co_return std::nullopt;
    const auto type = static_cast<std::uint8_t>(*arg & 0xFF);
    Bytes payload(1, type);
    if (!co_await send(std::move(payload)))
        co_return std::nullopt;
    const Bytes body = co_await receiveData();
    if (!reply_body::hasCode(body, kReplyCode))
        co_return std::nullopt;
    const Bytes data = reply_body::data(body);
    co_return data.empty() || data[0] == type;
}
