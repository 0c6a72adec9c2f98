/*
 * Asks for one custom function's value by number and reads it as a big-endian word. Numbers
 * outside 1 to 4 are refused before sending, and a reply of any length but four bytes gives none.
 */
#include "model/bms_model/protocol/action/protocol_custom_function.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<std::optional<std::uint32_t>> ProtocolCustomFunction::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg || *arg < 1 || *arg > 4)
        co_return std::nullopt;
    // (A braced list inside a co_await expression trips g++ 12.)
    Bytes payload(1, static_cast<std::uint8_t>(*arg));
    const auto data = co_await request_reply::responsePayload(*this, std::move(payload));
    if (!data || data->size() != 4)
        co_return std::nullopt;
    co_return ReplyReader(*data).u32be(0);
}
