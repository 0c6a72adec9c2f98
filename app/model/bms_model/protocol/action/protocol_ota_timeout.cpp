#include "model/bms_model/protocol/action/protocol_ota_timeout.h"

#include "model/bms_model/protocol/action/reply_body.h"
#include "model/bms_model/protocol/reply_reader.h"

QCoro::Task<bool> ProtocolOtaTimeout::bmsCommunicationOnce(std::optional<qint64> arg)
{
    if (!arg)
        co_return false;
    Bytes payload;
    appendU16be(payload, static_cast<std::uint32_t>(*arg & 0xFFFF));
    if (!co_await send(std::move(payload)))
        co_return false;
    const Bytes body = co_await receiveData();
    co_return reply_body::hasCode(body, commandCode());
}
