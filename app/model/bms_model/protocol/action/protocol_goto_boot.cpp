/*
 * Sends the low byte of the type and compares the echo with that same byte, so 0x101 sends and
 * expects 1; an empty reply counts as agreement.
 */
#include "model/bms_model/protocol/action/protocol_goto_boot.h"

#include "model/bms_model/protocol/action/request_reply.h"

QCoro::Task<std::optional<bool>> ProtocolGotoBoot::bmsCommunicationOnce(std::optional<int> arg)
{
    if (!arg)
        co_return std::nullopt;
    const auto type = static_cast<std::uint8_t>(*arg & 0xFF);
    Bytes payload(1, type);
    const auto data = co_await request_reply::data(*this, std::move(payload), kReplyCode);
    if (!data)
        co_return std::nullopt;
    co_return data->empty() || (*data)[0] == type;
}
