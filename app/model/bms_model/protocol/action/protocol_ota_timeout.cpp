/*
 * Sends the low 16 bits of the argument as a big-endian word and reports success for a reply with
 * the command's own code, whatever data it carries.
 */
#include "model/bms_model/protocol/action/protocol_ota_timeout.h"

#include "model/bms_model/protocol/action/request_reply.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<bool> ProtocolOtaTimeout::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg)
        co_return false;
    Bytes payload;
    appendU16be(payload, static_cast<std::uint32_t>(*arg & 0xFFFF));
    const auto reply = co_await request_reply::data(*this, std::move(payload), commandCode());
    co_return reply.has_value();
}
